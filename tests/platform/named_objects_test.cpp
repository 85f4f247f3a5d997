#include "platform/system/named_objects.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;

struct TempScope {
  fs::path dir = fs::temp_directory_path() / ("vesk-named-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempScope() { fs::create_directories(dir); }
  ~TempScope() { fs::remove_all(dir); }
};

TEST(LinuxNamedObjects, TheMutexIsNewOnlyForTheFirstHolder) {
  TempScope scope;
  auto a = make_linux_named_objects(scope.dir);
  auto b = make_linux_named_objects(scope.dir);
  auto first = a->create_mutex("Local\\x-one-copy");
  auto second = b->create_mutex("Local\\x-one-copy");
  EXPECT_TRUE(first.has_handle);
  EXPECT_FALSE(first.already_existed);
  EXPECT_TRUE(second.has_handle);
  EXPECT_TRUE(second.already_existed);
  EXPECT_TRUE(fs::exists(scope.dir / "Local-x-one-copy.lock"));
}

TEST(LinuxNamedObjects, AWindowIsFoundOwnedAndHandedAStart) {
  TempScope scope;
  auto objects = make_linux_named_objects(scope.dir);
  EXPECT_FALSE(objects->find_window("c", "n"));
  EXPECT_EQ(objects->window_process("c", "n"), std::nullopt);

  std::mutex m;
  std::condition_variable cv;
  std::vector<SecondCopyStart> got;
  ASSERT_TRUE(objects->create_window("c", "n", [&](SecondCopyStart s) {
    std::lock_guard<std::mutex> l(m);
    got.push_back(std::move(s));
    cv.notify_all();
  }));
  EXPECT_TRUE(objects->find_window("c", "n"));
  EXPECT_EQ(objects->window_process("c", "n"), getpid());
  // Another scope, another class: not the same window.
  EXPECT_FALSE(make_linux_named_objects(scope.dir / "other")->find_window("c", "n"));
  EXPECT_FALSE(objects->find_window("c", "n2"));

  ASSERT_TRUE(objects->send_start("c", "n", {{"vesk", "ünï", "a b"}, "/home/x"}));
  std::unique_lock<std::mutex> l(m);
  ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return !got.empty(); }));
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"vesk", "ünï", "a b"}));
  EXPECT_EQ(got[0].cwd, "/home/x");
  // The looks made by find_window are not hand-overs.
  EXPECT_EQ(got.size(), 1u);
}

}  // namespace
}  // namespace vesk::platform
