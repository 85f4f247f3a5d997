// Forgetting one dictation: the history is rewritten without its lines (its ownership marks
// stay), a deletion mark is added, and its kept audio is deleted. The rewrite goes through
// `dictations.jsonl.forget` and a rename, under `history_lock`, so no append is lost and a
// reader sees the whole old file or the whole new one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "src/dictation/history.h"

namespace vesk::dictation {

inline constexpr const char* kForgetFile = "dictations.jsonl.forget";

struct ForgetResult {
  uint64_t lines = 0;  // lines of the file removed
  bool audio = false;  // a kept audio file was deleted
};

ordered_json forget_json(const ForgetResult& r);

// Blocking. `at` is written into the marks it adds. Fails with "not a dictation id",
// "history read: ", "no such dictation", "audio remove: ", "history rewrite: ",
// "history sync: " or "history rename: " (each but the first two with the system's text);
// before the rename nothing of the history has changed.
Result<ForgetResult> forget_dictation(History& h, const std::filesystem::path& data, const std::string& id,
                                      const std::string& at);

// The same, stamped with the wall clock read now.
Result<ForgetResult> forget_task(History& h, const Clock& clock, const std::filesystem::path& data,
                                 const std::string& id);

}  // namespace vesk::dictation
