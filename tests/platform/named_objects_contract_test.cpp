// What the start relies on of the named objects, the same on every system: the first holder
// of the mutex, a hidden window that later copies find and hand their start to, and a closed
// window that is gone for the next first copy.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/platform/named_objects_rig.h"

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;
using testing::named_objects_for_test;
using testing::Starts;

// A scope of the test's own, and names no other test or process uses.
struct Scope {
  // Short: a Unix socket's path has room for about a hundred bytes.
  std::string tag = "vesk-nc-" + std::to_string(named_objects_for_test(fs::temp_directory_path())->own_process()) + "-" +
                    std::to_string(std::hash<std::string>{}(
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name()) %
                                   100000);
  fs::path dir = fs::temp_directory_path() / tag;
  Scope() { fs::create_directories(dir); }
  ~Scope() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string mutex() const { return "Local\\" + tag + "-one-copy"; }
  std::string cls() const { return tag + "-sic"; }
  std::string name() const { return tag + "-siw"; }
};

TEST(NamedObjectsContract, TheMutexIsNewForTheFirstHolderAndAgainOnceAllLetGo) {
  Scope scope;
  auto a = named_objects_for_test(scope.dir);
  auto b = named_objects_for_test(scope.dir);
  auto first = a->create_mutex(scope.mutex());
  auto second = b->create_mutex(scope.mutex());
  EXPECT_TRUE(first.has_handle);
  EXPECT_FALSE(first.already_existed);
  EXPECT_TRUE(second.has_handle);
  EXPECT_TRUE(second.already_existed);
  // A restart lets go before the new copy starts: that copy is the first again.
  a->release_mutex();
  b->release_mutex();
  auto after = named_objects_for_test(scope.dir)->create_mutex(scope.mutex());
  EXPECT_TRUE(after.has_handle);
  EXPECT_FALSE(after.already_existed);
}

TEST(NamedObjectsContract, AWindowIsFoundOwnedHandedAStartAndGoneOnceClosed) {
  Scope scope;
  auto objects = named_objects_for_test(scope.dir);
  EXPECT_FALSE(objects->find_window(scope.cls(), scope.name()));
  EXPECT_EQ(objects->window_process(scope.cls(), scope.name()), std::nullopt);
  EXPECT_FALSE(objects->send_start(scope.cls(), scope.name(), {{"vesk"}, "/"}));

  Starts starts;
  ASSERT_TRUE(objects->create_window(scope.cls(), scope.name(), starts.handler()));
  EXPECT_TRUE(objects->find_window(scope.cls(), scope.name()));
  EXPECT_EQ(objects->window_process(scope.cls(), scope.name()), objects->own_process());
  EXPECT_FALSE(objects->find_window(scope.cls(), scope.name() + "2"));
  // A second window of the same names is another copy's claim: refused while this one lives.
  Starts other;
  EXPECT_FALSE(named_objects_for_test(scope.dir)->create_window(scope.cls(), scope.name(), other.handler()));

  // A later copy, with its own objects, hands over its arguments and working folder as they were.
  ASSERT_TRUE(named_objects_for_test(scope.dir)->send_start(scope.cls(), scope.name(),
                                                            {{"vesk", "ünï", "a b", ""}, "/home/x y"}));
  ASSERT_TRUE(starts.first_came());
  auto got = starts.all();
  ASSERT_EQ(got.size(), 1u);  // the looks above were not hand-overs
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"vesk", "ünï", "a b", ""}));
  EXPECT_EQ(got[0].cwd, "/home/x y");

  objects->close_window();
  EXPECT_FALSE(objects->find_window(scope.cls(), scope.name()));
  EXPECT_FALSE(objects->send_start(scope.cls(), scope.name(), {{"vesk"}, "/"}));
  // The next first copy makes it again, and nothing reaches the closed window's handler.
  auto next = named_objects_for_test(scope.dir);
  Starts again;
  ASSERT_TRUE(next->create_window(scope.cls(), scope.name(), again.handler()));
  ASSERT_TRUE(objects->send_start(scope.cls(), scope.name(), {{"vesk", "2"}, "/"}));
  ASSERT_TRUE(again.first_came());
  EXPECT_EQ(starts.all().size(), 1u);
}

}  // namespace
}  // namespace vesk::platform
