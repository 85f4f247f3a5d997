// Blocking work that owns what it carries: the function and its answer cross the pools
// exactly once (run under the asan preset, a double destruction shows at once).
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "common/runtime.h"
#include "common/threads.h"

namespace vesk {
namespace {

Task<std::string> shout_on_pool(Runtime& rt, std::string text, std::shared_ptr<int> owned) {
  auto job = [text, owned] { return text + "! on " + current_thread_name(); };
  co_return co_await rt.blocking(std::move(job));
}

TEST(Runtime, BlockingWorkOwnsItsCapturesAndAnswersOnce) {
  Runtime rt(1, 1);
  auto owned = std::make_shared<int>(7);
  std::promise<std::string> done;
  rt.spawn([&]() -> Task<> {
    std::string said = co_await shout_on_pool(rt, std::string(100, 'x'), owned);
    done.set_value(std::move(said));
  });
  EXPECT_EQ(done.get_future().get(), std::string(100, 'x') + "! on vesk-blocking-0");
  rt.shutdown();
  EXPECT_EQ(owned.use_count(), 1);  // every copy the pools made was released
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

TEST(Runtime, AWorkerThatCannotStartIsSaid) {
  EXPECT_EQ(Runtime(1, 1).start_error(), "");
  // No system gives a thread a stack of half the address space.
  Runtime rt(1, 1, {.stack_bytes = size_t(1) << 62});
  EXPECT_EQ(rt.start_error().rfind("the thread vesk-async-0 could not start: ", 0), 0u) << rt.start_error();
}

}  // namespace
}  // namespace vesk
