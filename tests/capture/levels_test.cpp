/*
 * Checks how questions about microphone levels are answered: each one gets an empty answer here
 * and stamps the clock's time, set_wanted_meters cuts the stored state down to the listed devices,
 * and the answer becomes JSON with sorted keys.
 */
#include "capture/levels.h"

#include <gtest/gtest.h>

#include <limits>

namespace vesk::capture {
namespace {

TEST(Meters, EveryQuestionIsAnsweredWithNoLevelsAndStamped) {
  FakeClock clock;
  Meters meters(clock);
  EXPECT_EQ(meters.last_asked(), std::nullopt);
  const std::vector<std::vector<std::string>> questions = {{}, {"{0.0.1.00000000}.{mic-a}"}, {"a", "b", "a"}};
  for (const auto& wanted : questions) {
    clock.advance(milliseconds(250));
    auto answer = meters.mic_levels(wanted);
    EXPECT_EQ(levels_answer_json(answer).dump(), R"({"levels":{},"refused":{},"shut":0})");
    EXPECT_EQ(meters.last_asked(), clock.instant());
  }
}

TEST(Meters, OnlyTheListedDevicesKeepTheirRefusalsAndShutMeters) {
  MeterState state;
  state.refused = {{"a", "in use by another program"}, {"b", "gone"}, {"c", "no access"}};
  state.shut = {"a", "c", "d"};
  // The list's order does not matter, and "x", which the state does not know, must not be added.
  // "d" goes because it is not listed, even though it has no refusal.
  set_wanted_meters(state, {"c", "a", "x"});
  EXPECT_EQ(state.refused, (std::map<std::string, std::string>{{"a", "in use by another program"}, {"c", "no access"}}));
  EXPECT_EQ(state.shut, (std::set<std::string>{"a", "c"}));
  EXPECT_EQ(snapshot_levels(state), state.refused);
  set_wanted_meters(state, {});
  EXPECT_TRUE(state.refused.empty());
  EXPECT_TRUE(state.shut.empty());
}

TEST(Meters, TheAnswerKeepsItsKeyOrderAndWritesOddLevelsAsNull) {
  LevelsAnswer answer;
  // JSON has no infinity or NaN, hence null. 0.25 is exact in binary, so the float prints without
  // stray digits.
  answer.levels = {{"b", 0.25f}, {"a", std::numeric_limits<float>::infinity()}, {"c", std::nanf("")}};
  answer.refused = {{"z", "why"}, {"Y", "because"}};
  answer.shut = 2;
  EXPECT_EQ(levels_answer_json(answer).dump(),
            R"({"levels":{"a":null,"b":0.25,"c":null},"refused":{"Y":"because","z":"why"},"shut":2})");
}

}  // namespace
}  // namespace vesk::capture
