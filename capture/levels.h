// Microphone level meters, asked for by the pages while the user picks a device. Nothing in
// the program measures into them, so every answer carries no levels; a question still stamps
// its time and narrows the meters to the devices it lists.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/lock.h"

namespace vesk::capture {

struct MeterState {
  std::optional<Nanos> last_asked;              // the instant of the last question
  std::map<std::string, std::string> refused;   // device id → why its meter was refused
  std::set<std::string> shut;                   // devices whose meter is shut
};

struct LevelsAnswer {
  std::map<std::string, float> levels;
  std::map<std::string, std::string> refused;
  uint32_t shut = 0;
};

// Keeps, in `refused` and `shut`, only the devices that are listed.
void set_wanted_meters(MeterState& state, const std::vector<std::string>& wanted);
// A copy of `refused`, entry by entry.
std::map<std::string, std::string> snapshot_levels(const MeterState& state);

// {"levels": {id: level or null when not finite}, "refused": {id: text}, "shut": n}.
ordered_json levels_answer_json(const LevelsAnswer& answer);

// The managed state behind `mic_levels`, behind its own lock (never held with another).
class Meters {
 public:
  static constexpr const char* kStateName = "Meters";
  explicit Meters(Clock& clock = system_clock()) : clock_(clock) {}

  LevelsAnswer mic_levels(const std::vector<std::string>& wanted);
  std::optional<Nanos> last_asked();

 private:
  Clock& clock_;
  Guarded<MeterState> meters_;
};

}  // namespace vesk::capture
