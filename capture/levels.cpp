#include "capture/levels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::capture {

void set_wanted_meters(MeterState& state, const std::vector<std::string>& wanted) {
  auto listed = [&](const std::string& id) { return std::find(wanted.begin(), wanted.end(), id) != wanted.end(); };
  std::erase_if(state.refused, [&](const auto& entry) { return !listed(entry.first); });
  std::erase_if(state.shut, [&](const std::string& id) { return !listed(id); });
}

std::map<std::string, std::string> snapshot_levels(const MeterState& state) { return state.refused; }

ordered_json levels_answer_json(const LevelsAnswer& answer) {
  // The inner objects are free maps whose keys sort by bytes, as std::map already keeps them.
  ordered_json levels = ordered_json::object();
  for (const auto& [id, level] : answer.levels)
    levels[id] = std::isfinite(level) ? ordered_json(level) : ordered_json(nullptr);
  ordered_json refused = ordered_json::object();
  for (const auto& [id, why] : answer.refused) refused[id] = why;
  ordered_json out = ordered_json::object();
  out["levels"] = std::move(levels);
  out["refused"] = std::move(refused);
  out["shut"] = answer.shut;
  return out;
}

LevelsAnswer Meters::mic_levels(const std::vector<std::string>& wanted) {
  // A poisoned lock is taken over: the meters hold nothing that a half-done change could
  // make dangerous to read.
  auto state = meters_.lock_ignoring_poison();
  state->last_asked = clock_.instant();
  set_wanted_meters(*state, wanted);
  LevelsAnswer answer;
  answer.refused = snapshot_levels(*state);
  answer.shut = static_cast<uint32_t>(std::min<size_t>(state->shut.size(), std::numeric_limits<uint32_t>::max()));
  return answer;
}

std::optional<Nanos> Meters::last_asked() { return meters_.lock_ignoring_poison()->last_asked; }

}  // namespace vesk::capture
