// The commands that list, play, forget and report the history: `dictation_history`,
// `dictation_forget` and `dictation_audio` run their file work on the blocking pool;
// `dictation_unsent` and `dictation_sound` are answered at once.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/runtime.h"
#include "src/app/commands.h"

namespace vesk::dictation {

std::vector<app::Command> listing_commands();

// Runs `job` (answering a Result) on the blocking pool. A job that breaks there answers
// `prefix` followed by what broke it, so the page still gets its one answer.
template <class F>
Task<std::invoke_result_t<F>> on_blocking_pool(Runtime& runtime, const char* prefix, F job) {
  using R = std::invoke_result_t<F>;
  // The pool's answers must be default-constructible; a Result is not.
  auto answer = [job = std::move(job)]() mutable { return std::optional<R>(job()); };
  try {
    std::optional<R> done = co_await runtime.blocking(std::move(answer));
    co_return std::move(*done);
  } catch (const std::exception& e) {
    co_return fail(prefix + std::string(e.what()));
  } catch (...) {
    co_return fail(prefix + std::string("the task ended without an answer"));
  }
}

}  // namespace vesk::dictation
