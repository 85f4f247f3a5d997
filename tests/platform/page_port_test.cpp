// The pages' listener keeps its port for the next start in the data folder, and no second
// listener can have the port while it is held (Windows as well: the exclusive use of the address).
#include "platform/shell/page_server.h"

#include <gtest/gtest.h>

#include "common/file.h"
#include "tests/file_modes.h"
#include "tests/raw_http.h"
#include "tests/system_kit.h"

namespace vesk::shell {
namespace {

using testing::ask;
using testing::status_line;
namespace fs = std::filesystem;

PageServe one_page() {
  return [](const std::string&) -> Result<PageAsset> {
    const std::string page = "<!doctype html><title>main</title>";
    return PageAsset{std::vector<uint8_t>(page.begin(), page.end()), "text/html"};
  };
}

std::string file_text(const fs::path& path) {
  auto file = File::open_read(path);
  if (!file) return "";
  std::string out(64, '\0');
  auto got = file->read(std::span<char>(out.data(), out.size()));
  out.resize(got ? *got : 0);
  return out;
}

TEST(PageServer, KeepsItsPortForTheNextStartAndPicksAnotherWhenItIsTaken) {
  const fs::path data = testing::make_temp_folder("vesk-page-port-");
  ASSERT_FALSE(data.empty());
  uint16_t first_port = 0;
  {
    auto first = PageServer::start(one_page(), data);
    ASSERT_TRUE(first) << first.error();
    first_port = (*first)->port();
    EXPECT_EQ(saved_page_port(data), first_port);
    EXPECT_EQ(file_text(data / kPagePortFile), std::to_string(first_port) + "\n");
    if (testing::kModesKept) {
      auto facts = fs::status(data / kPagePortFile);
      EXPECT_EQ(facts.permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    // While it is held, a second listener cannot have the port: it picks another and keeps that.
    auto second = PageServer::start(one_page(), data);
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE((*second)->port(), first_port);
    EXPECT_EQ(saved_page_port(data), (*second)->port());
    first_port = (*second)->port();
  }
  // Stopped, the kept port is bound again: the pages keep their origin and their storage.
  auto again = PageServer::start(one_page(), data);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)->port(), first_port);
  const std::string got = ask(first_port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(first_port) +
                                                   "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_line(got), "HTTP/1.1 200 OK");
  (*again)->stop();

  // What the file holds is read as a port only when it is one.
  for (const char* text : {"", "0\n", "65536\n", "12ab\n", "-5\n", "123456789012345678\n"}) {
    auto file = File::create(data / kPagePortFile, CreateMode::truncate);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_all(std::string_view(text)));
    (void)file->close();
    EXPECT_EQ(saved_page_port(data), std::nullopt) << text;
  }
  std::error_code ec;
  fs::remove_all(data, ec);
}

}  // namespace
}  // namespace vesk::shell
