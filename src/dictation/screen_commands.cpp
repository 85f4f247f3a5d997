/*
 * Answers two page requests by reading the screen through the desktop ports on the blocking pool
 * and packing the result with the elapsed milliseconds. Without ports, or when the read throws,
 * the reply keeps its shape with null in place of the content. The word request also filters the
 * texts it read down to distinctive words and reports how much was visited.
 */
#include "src/dictation/screen_commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "common/runtime.h"
#include "platform/automation/ports.h"
#include "src/app/services.h"
#include "src/dictation/before_cursor.h"
#include "src/dictation/screen_words.h"
#include "src/dictation/window_texts.h"

namespace vesk::dictation {
namespace {

using namespace std::chrono_literals;
using app::Call;
using app::Reply;

// These three limits go to the window read together: time, elements and bytes.
constexpr Nanos kWindowBudget = 150ms;
constexpr uint64_t kWindowElements = 4000;
constexpr uint64_t kWindowBytes = 60000;
constexpr size_t kBeforeCursorUnits = 300;

// Runs a read on the blocking pool; a read that cannot run or breaks there gives nothing, as
// one that found nothing does.
template <class F>
Task<std::invoke_result_t<F>> read_on_blocking_pool(Call& call, F read) {
  try {
    co_return co_await call.app.state<Runtime>().blocking(std::move(read));
  } catch (...) {
    // Needs a read whose return type can be built from nullopt, such as an optional. The exception
    // is dropped here, so the caller sees only an absent result.
    co_return std::nullopt;
  }
}

Clock& clock_of(shell::App& app) {
  // Falls back to the system clock when the app holds no services. The result is a reference, and
  // the pool jobs keep its address, so the clock must outlive them.
  return app.has_state<app::AppServices>() ? *app.state<app::AppServices>().clock : system_clock();
}

// The wall clock's milliseconds since `start`; 0 when it went backwards.
uint64_t millis_since(const Clock& clock, uint64_t start) {
  const uint64_t now = unix_millis(clock);
  // With start 1000, a now of 1180 gives 180, but a now of 900 gives 0; the unsigned subtraction
  // would otherwise wrap to a huge number.
  return now >= start ? now - start : 0;
}

Task<Reply> dictation_window_words(Call& call, app::NoArgs) {
  Clock& clock = clock_of(call.app);
  const uint64_t start = unix_millis(clock);
  std::optional<WindowTexts> read;
  if (call.app.has_state<platform::DesktopPorts>()) {
    auto job = [ports = call.app.state<platform::DesktopPorts>(), clock = &clock] {
      return read_window_texts(ports, *clock, kWindowBudget, kWindowElements, kWindowBytes);
    };
    read = co_await read_on_blocking_pool(call, std::move(job));
  }
  ordered_json out = ordered_json::object();
  // Null stays when nothing was read; a window that was read but had no distinctive words gives an
  // empty array instead.
  out["words"] = nullptr;
  if (read) {
    out["words"] = ordered_json::array();
    for (std::string& word : screen_words(read->texts)) out["words"].push_back(std::move(word));
  }
  // Taken after the words are picked, so it covers the wait for the pool, the read and the
  // filtering.
  out["ms"] = millis_since(clock, start);
  out["nodes"] = read ? read->nodes : 0;
  out["cut"] = read ? read->cut : false;
  co_return out;
}

Task<Reply> dictation_before_cursor(Call& call, app::NoArgs) {
  Clock& clock = clock_of(call.app);
  const uint64_t start = unix_millis(clock);
  std::optional<std::string> text;
  if (call.app.has_state<platform::DesktopPorts>()) {
    auto job = [ports = call.app.state<platform::DesktopPorts>(), clock = &clock] {
      return read_text_before_cursor(ports, *clock, kBeforeCursorUnits);
    };
    text = co_await read_on_blocking_pool(call, std::move(job));
  }
  ordered_json out = ordered_json::object();
  // An empty string that was read stays "" and is distinct from null.
  out["text"] = text ? ordered_json(*text) : ordered_json(nullptr);
  out["ms"] = millis_since(clock, start);
  co_return out;
}

}  // namespace

std::vector<app::Command> screen_commands() {
  std::vector<app::Command> rows;
  rows.push_back(app::task("dictation_window_words", app::no_args, dictation_window_words));
  rows.push_back(app::task("dictation_before_cursor", app::no_args, dictation_before_cursor));
  return rows;
}

}  // namespace vesk::dictation
