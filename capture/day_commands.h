// The all-day commands the pages drive a day with: the start, the stop, the live meter and the
// acknowledgement of a filed meeting, with the payloads they read. Each runs as a task of the
// capture plugin; the day itself is carried on by the runner.
//
// Lock order: the day lock first, then the capture state lock or a track's lock, one at a time.
// The runner lock is never held together with the day lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/day.h"
#include "common/json.h"
#include "common/result.h"
#include "common/runtime.h"
#include "platform/shell/shell.h"

namespace vesk::capture {

// The start's two refusals: the previous day is still being closed; a day already records.
inline constexpr const char* kDayStillClosing =
    "\u041f\u0440\u0435\u0434\u0438\u0448\u043d\u0438\u044f\u0442 \u0437\u0430\u043f\u0438\u0441 "
    "\u043e\u0449\u0435 \u0441\u0435 \u0437\u0430\u0442\u0432\u0430\u0440\u044f.";
inline constexpr const char* kDayAlreadyRunning =
    "\u0417\u0430\u043f\u0438\u0441\u044a\u0442 \u0432\u0435\u0447\u0435 \u0432\u044a\u0440\u0432\u0438.";
inline constexpr const char* kClosedAsItOpened = "the capture closed as it opened";

// A day's limit when the start gives none above 0.
inline constexpr double kDefaultDayLimitSec = 43200.0;
// After a failed start, a target piece smaller than this without any audio in it is removed.
inline constexpr uint64_t kSmallPieceBytes = 4096;
// Each live read multiplies the track's peaks by this, so the meter falls between reads.
inline constexpr float kLevelDecay = 0.55f;

struct StartDay {
  std::optional<double> limit_sec;
  std::optional<std::string> mic_uid;  // "" counts as none
  std::optional<std::string> output_uid;

  bool operator==(const StartDay&) const = default;
};

struct StopDay {
  bool keep_held = false;

  bool operator==(const StopDay&) const = default;
};

struct AckDay {
  std::string id;

  bool operator==(const AckDay&) const = default;
};

// The payloads, read from the call's whole argument text, so that a key written twice is seen.
// An object, or an array of exactly the record's fields in order ([] is also a StopDay); an
// absent or null payload is all fields absent for the start and the stop, and refused for the
// acknowledgement. A failure is the reason alone; it names keys, never values.
Result<StartDay> read_start_day(std::string_view args_json);
Result<StopDay> read_stop_day(std::string_view args_json);
Result<AckDay> read_ack_day(std::string_view args_json);

// Removes every placed closed meeting with `id`, keeping the others in their order.
void drop_acked_meeting(std::vector<Meeting>& closed, const std::string& id);

// The commands' bodies; failures are the texts the pages get.
Result<ordered_json> start_all_day(shell::App& app, const StartDay& payload);
// Asks the runner to end the day with "person" and waits for it, then answers the status.
Task<Result<ordered_json>> stop_all_day(shell::App& app, StopDay payload);
Result<ordered_json> all_day_live(shell::App& app);
Result<ordered_json> all_day_ack(shell::App& app, const AckDay& payload);

// A 32-bit float as the JSON number of its own shortest digits (0.55, not 0.550000011920929).
ordered_json float_number(float value);

}  // namespace vesk::capture
