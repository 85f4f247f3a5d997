// Forgetting one dictation: the history is rewritten without its lines (its ownership marks
// stay), a deletion mark is added, and then its kept audio is deleted. The rewrite goes through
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
// "history read: ", "no such dictation", "history rewrite: ", "history sync: " or
// "history rename: " (each but the first and third with the system's text), and then nothing
// has changed, the kept audio included. Once the new file is in place the forgetting is done:
// a folder flush or an audio deletion that fails after it is told in the diagnostics, and an
// audio file that could not go is answered as `audio` false.
Result<ForgetResult> forget_dictation(History& h, const std::filesystem::path& data, const std::string& id,
                                      const std::string& at);

// The same, stamped with the wall clock read now.
Result<ForgetResult> forget_task(History& h, const Clock& clock, const std::filesystem::path& data,
                                 const std::string& id);

}  // namespace vesk::dictation
