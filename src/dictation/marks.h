// What the main page adds to the history after a delivery: the owner and the measurement of
// a dictation (`dictation_settled`), and later marks (`dictation_mark`).
#pragma once

#include <string>

#include "common/json.h"
#include "common/result.h"
#include "platform/shell/shell.h"
#include "src/dictation/history.h"

namespace vesk::dictation {

// `Measured` from an object (members by name, others ignored, missing or null is none) or
// from an array of at most four in the order waitMs, cleanup, tripped, outcome. Fails with
// the reason alone; it names what was given by its kind, never its value.
Result<Measured> read_measured(const json& value);

// "no account to own the dictation" for a blank user; otherwise the owner mark, then the
// measured mark, both stamped with one moment. A failed owner mark ends it.
Status dictation_settled(shell::App& app, const std::string& id, const std::string& user, const Measured& measured);
// "not a mark: " + kind unless kind is "uploaded", "refused", "gone" or "unsent".
Status dictation_mark(shell::App& app, const std::string& id, const std::string& kind);

}  // namespace vesk::dictation
