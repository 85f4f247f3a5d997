// The small shared pieces: results, poison-aware locks, diagnostics, threads, data folder,
// run time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <stdexcept>

#include "common/data_dir.h"
#include "common/diag.h"
#include "common/lock.h"
#include "common/result.h"
#include "common/runtime.h"
#include "common/threads.h"

namespace vesk {
namespace {

// Odd input is the failure, and its text names the number, so a test can tell which of two chained
// calls refused.
Result<int> half(int n) {
  if (n % 2) return fail("odd: " + std::to_string(n));
  return n / 2;
}
Result<int> quarter(int n) {
  auto h = half(n);
  // VESK_TRY leaves quarter with h's failure, so the dereference below is reached only when h
  // holds a value.
  VESK_TRY(h);
  return half(*h);
}

TEST(Result, CarriesTheFirstFailureUpward) {
  // 8 halves to 4 and then 2. 6 halves to 3, which the second call refuses, while 5 is refused by
  // the first call.
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(6).error(), "odd: 3");
  EXPECT_EQ(quarter(5).error(), "odd: 5");
}

TEST(Guarded, AnExceptionWhileHeldPoisonsAndTheDataStays) {
  Guarded<std::vector<int>> state(std::vector<int>{1, 2, 3});
  try {
    // The guard lives inside the try block, so the exception destroys it during unwinding, and
    // that is what marks the state as poisoned.
    auto g = state.lock();
    ASSERT_TRUE(g);
    (*g)->push_back(4);
    // The throw comes after the push_back, so the failed holder leaves four elements behind.
    throw std::runtime_error("half way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(state.is_poisoned());
  // This refused result stays in scope while the state is locked again below, so a refusal must
  // not keep the lock held.
  auto again = state.lock();
  EXPECT_FALSE(again.has_value());
  // A caller turns the refused lock into a failure in its own words rather than reading data that
  // may be half changed.
  auto report = [&]() -> Result<size_t> {
    auto g = state.lock();
    if (!g) return fail("capture state lock was poisoned");
    return (*g)->size();
  };
  EXPECT_EQ(report().error(), "capture state lock was poisoned");
  // The data is as the failed holder left it, not torn down.
  EXPECT_EQ((*state.lock_ignoring_poison()).size(), 4u);
}

TEST(Guarded, AnExceptionCaughtInsideTheScopeDoesNotPoison) {
  Guarded<int> n(0);
  {
    // The inner scope releases the lock before n is locked again. The exception is caught while g
    // is still alive, so g is later destroyed by a normal exit and not by unwinding.
    auto g = n.lock();
    try {
      throw 1;
    } catch (int) {
    }
    **g = 5;
  }
  EXPECT_FALSE(n.is_poisoned());
  // The first star opens the result and the second reaches the guarded value.
  EXPECT_EQ(**n.lock(), 5);
}

TEST(Diagnostics, LinesCarryThePrefixAndArriveWhole) {
  // The capture has to exist before the first line is written. diag puts "[vesk] " in front, while
  // diag_line passes its text on with the prefix it already has.
  DiagCapture capture;
  diag("closing piece 3: disk full");
  diag_line("[window-place] could not write where the window is: denied");
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"[vesk] closing piece 3: disk full",
                                                        "[window-place] could not write where the window is: denied"}));
}

TEST(Threads, TheRegistryKeepsNamesLongerThanTheSystemDoes) {
  std::string seen;
  std::vector<std::string> running;
  // The name has 21 characters, more than the 15 Linux keeps for a thread. The list is taken
  // inside the thread, while it is certain to be running.
  auto t = spawn_named("vesk-capture-watchdog", [&] {
    seen = current_thread_name();
    running = running_thread_names();
  });
  ASSERT_TRUE(t);
  // The join orders the thread's writes to seen and running before the reads below.
  t->join();
  EXPECT_EQ(seen, "vesk-capture-watchdog");
  EXPECT_NE(std::find(running.begin(), running.end(), "vesk-capture-watchdog"), running.end());
}

TEST(Threads, AThreadGetsTheStackItAsksFor) {
  size_t stack = 0;
  // 8'388'608 bytes is 8 MiB. The test wants exactly the requested size back, with no rounding or
  // guard space showing.
  auto t = spawn_named("big-stack", [&] { stack = current_thread_stack_bytes(); }, {.stack_bytes = 8'388'608});
  ASSERT_TRUE(t);
  t->join();
  EXPECT_EQ(stack, 8'388'608u);
}

TEST(WriteOnce, RefusesASecondValue) {
  WriteOnce<int> cell;
  EXPECT_FALSE(cell.get());
  EXPECT_TRUE(cell.set(1));
  // A refused set reports false and leaves the first value in place.
  EXPECT_FALSE(cell.set(2));
  EXPECT_EQ(cell.get(), 1);
}

#ifndef _WIN32
// The folder the XDG variables and HOME give; on Windows it is LocalAppData's own.
class DataDir : public ::testing::Test {
 protected:
  // Each variable is saved and then removed, so the settings of the machine running the tests
  // cannot reach the rows.
  void SetUp() override {
    for (const char* n : {kDataDirVariable, "XDG_DATA_HOME", "HOME"}) {
      const char* v = std::getenv(n);
      // The value is copied before unsetenv, since getenv's pointer leads into the environment
      // itself. nullopt records that the variable was not set at all.
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(n);
    }
  }
  void TearDown() override {
    // A variable that was unset before is removed again, not left with a value from the last row.
    for (auto& [n, v] : saved_) v ? setenv(n.c_str(), v->c_str(), 1) : unsetenv(n.c_str());
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DataDir, FollowsTheEnvironmentInItsOrder) {
  struct Row {
    const char *own, *xdg, *home, *expected;
  };
  // The first variable is taken as it stands, without the application's name added. A relative
  // XDG_DATA_HOME is passed over in favour of HOME, where .local/share comes before the name.
  const Row rows[] = {
      {"/tmp/own", "/x", "/h", "/tmp/own"},
      {nullptr, "/x", "/h", "/x/io.vesk.app.desktop"},
      {nullptr, "relative", "/h", "/h/.local/share/io.vesk.app.desktop"},
      {nullptr, nullptr, "/h", "/h/.local/share/io.vesk.app.desktop"},
      {"", "", "/h", "/h/.local/share/io.vesk.app.desktop"},
      {nullptr, nullptr, nullptr, "no local data folder: neither XDG_DATA_HOME nor HOME is set"},
  };
  for (const auto& r : rows) {
    // A null pointer means unset. Each row puts all three variables, so nothing carries over from
    // the row before.
    auto put = [](const char* n, const char* v) { v ? setenv(n, v, 1) : unsetenv(n); };
    put(kDataDirVariable, r.own);
    put("XDG_DATA_HOME", r.xdg);
    put("HOME", r.home);
    auto dir = local_data_dir("io.vesk.app.desktop");
    // The expected column holds either a path or a failure text, so one comparison serves both
    // outcomes.
    EXPECT_EQ(dir ? dir->string() : dir.error(), r.expected);
  }
}
#endif

Task<int> add_on_pool(Runtime& rt, int a, int b) {
  // The lambda may hold a and b by reference because they live in the coroutine's frame, which
  // stays alive while it is suspended here.
  int sum = co_await rt.blocking([&] { return a + b; });
  co_return sum * 10;
}

TEST(Runtime, ATaskAwaitsBlockingWorkAndResumesOnTheWorkers) {
  // With one worker of each kind, the name of the thread that resumes the task is known in
  // advance.
  Runtime rt(1, 1);
  std::promise<std::pair<int, std::string>> done;
  rt.spawn([&]() -> Task<> {
    int v = co_await add_on_pool(rt, 2, 3);
    // The name is read after the await, so it shows that the task went back to the async worker
    // instead of continuing on the blocking thread. The value is (2 + 3) * 10 = 50.
    done.set_value({v, current_thread_name()});
  });
  // Waiting on the future keeps rt and done alive until the task has used them.
  auto [value, thread] = done.get_future().get();
  EXPECT_EQ(value, 50);
  EXPECT_EQ(thread, "vesk-async-0");
}

}  // namespace
}  // namespace vesk
