// The stall rules on running records built by the test: the verdict on the halves' reports,
// its sentence, the probe and rebuild back-offs, device choices and reports, the machine
// event clock, the down spans across rebuilds, and the summary's down-span text.
#include "capture/stall.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "capture/base_instant.h"
#include "capture/clocks.h"
#include "capture/status.h"

namespace vesk::capture {
namespace {

using namespace std::chrono_literals;

// Checks the stall rules on a RunningCapture filled in by hand, with no device behind it. Record
// starts with both halves wanted and on and its instants equal, so the recorded second equals the
// time a test has advanced the clock. The capture keeps a pointer to the clock beside it, so a
// Record must not be copied. A down half passes from stall_verdict, which opens its span, through
// the take-down and reopening to close_back_spans, which files the finished span that
// describe_restarts puts into words.
struct Record {
  FakeClock clock;
  RunningCapture c;
  Record() {
    c.time = &clock;
    c.opened_at = clock.instant();
    c.running_since = c.opened_at;
    c.mic_advanced_at = c.sys_advanced_at = c.progress_at = c.opened_at;
    c.clock = wall_clock_stamp(clock, clock.instant());
    c.mic_on = c.sys_on = true;
    c.request.microphone = c.request.system = true;
  }
};

// was_up tells a half that died from one that never opened; only the first counts as a death.
HalfFailure failure(std::string text, bool was_up, HalfErrorKind kind = HalfErrorKind::failed) {
  return {std::move(text), was_up, kind};
}

TEST(StallVerdict, ANeverOpenedHalfIsDownWithoutADeath) {
  Record r;
  // Set beforehand to show that a half that never opened leaves the last error alone.
  r.c.last_restart_error = "earlier";
  r.clock.advance(10s);
  stall_verdict(r.c, {failure("no microphone", false), std::nullopt});
  EXPECT_TRUE(r.c.mic_health.down);
  // The instant is kept even without a death, since probing goes by how long a half has been down.
  EXPECT_EQ(r.c.mic_health.down_at, std::optional<Nanos>(r.clock.instant()));
  EXPECT_EQ(r.c.halves_died, 0u);
  EXPECT_EQ(r.c.mic_down, std::nullopt);
  EXPECT_EQ(r.c.last_restart_error, std::optional<std::string>("earlier"));
  EXPECT_FALSE(r.c.sys_health.down);
}

TEST(StallVerdict, BothHalvesDyingInOnePassAreBookedMicrophoneFirst) {
  Record r;
  r.clock.advance(10s);
  // The silent seconds run from a half's last growth to the verdict: 2.5 s for the system half
  // here and 1 s for the microphone.
  r.c.sys_advanced_at = r.clock.instant() - 2500ms;
  r.c.mic_advanced_at = r.clock.instant() - 1s;
  stall_verdict(r.c, {failure("the device went away", true), failure("the loopback ended", true)});
  EXPECT_EQ(r.c.halves_died, 2u);
  EXPECT_EQ(r.c.last_restart_error,
            std::optional<std::string>("both halves stopped delivering mid-meeting: the microphone \u2014 the device "
                                       "went away; the meeting's sound \u2014 the loopback ended"));
  ASSERT_TRUE(r.c.mic_down && r.c.sys_down);
  // While a span is open, length_sec holds its starting second; closing turns it into a length.
  EXPECT_DOUBLE_EQ(r.c.mic_down->length_sec, 10.0);  // the recorded second it went down
  EXPECT_DOUBLE_EQ(r.c.mic_down->silent_sec, 1.0);
  EXPECT_DOUBLE_EQ(r.c.sys_down->silent_sec, 2.5);
  EXPECT_EQ(r.c.mic_down->went, DownSpan::Went::never);

  // Reports of halves already down add nothing.
  stall_verdict(r.c, {failure("again", true), std::nullopt});
  EXPECT_EQ(r.c.halves_died, 2u);
  // The first reason is kept; a later report does not overwrite it.
  EXPECT_EQ(r.c.mic_health.failure->text, "the device went away");
}

TEST(StallVerdict, SentencesForOneHalf) {
  EXPECT_EQ(describe_stall(failure("gone", true), std::nullopt),
            std::optional<std::string>("the microphone stopped delivering mid-meeting: gone"));
  EXPECT_EQ(describe_stall(failure("never", false), failure("ended", true)),
            std::optional<std::string>("the meeting's sound stopped delivering mid-meeting: ended"));
  // With no half that had been up there is no sentence at all, which differs from an empty one.
  EXPECT_EQ(describe_stall(failure("never", false), std::nullopt), std::nullopt);
}

TEST(StallVerdict, AQuickReDeathAfterAProbeRebuildRaisesTheCount) {
  struct Row {
    Nanos since_probe_rebuild;
    uint32_t expected;
  };
  // The count starts at 2. A death less than 60 s after the probe's rebuild makes it 3; from
  // exactly 60 s on, the rebuild is taken to have held and the count returns to 0.
  const Row rows[] = {{59s, 3}, {59s + 999ms, 3}, {60s, 0}, {120s, 0}};
  for (const Row& row : rows) {
    Record r;
    r.clock.advance(300s);
    r.c.mic_health.re_deaths = 2;
    r.c.mic_health.probe_rebuild_at = r.clock.instant() - row.since_probe_rebuild;
    stall_verdict(r.c, {failure("gone", true), std::nullopt});
    EXPECT_EQ(r.c.mic_health.re_deaths, row.expected) << row.since_probe_rebuild.count();
  }
  Record never;
  never.c.mic_health.re_deaths = 4;
  stall_verdict(never.c, {failure("gone", true), std::nullopt});
  EXPECT_EQ(never.c.mic_health.re_deaths, 0u);  // no probe rebuild: the count starts again
}

TEST(StallVerdict, ADeathAfterTheClocksClosedCountsButOpensNoSpan) {
  Record r;
  r.clock.advance(5s);
  // With the clocks closed there is no recorded second to start a span at, but the death is still
  // counted and put into words.
  close_clocks(r.c, r.clock.instant());
  stall_verdict(r.c, {std::nullopt, failure("ended", true)});
  EXPECT_EQ(r.c.halves_died, 1u);
  EXPECT_EQ(r.c.sys_down, std::nullopt);
  EXPECT_EQ(r.c.last_restart_error, std::optional<std::string>("the meeting's sound stopped delivering mid-meeting: ended"));
}

TEST(ProbeBackOff, GrowsWithReDeathsUpTo80Seconds) {
  // The wait is 5 s doubled for each re-death and held at 80 s: four give 80, and a fifth would
  // give 160 but stays at 80.
  const std::pair<uint32_t, int> rows[] = {{0, 5}, {1, 10}, {2, 20}, {3, 40}, {4, 80}, {5, 80}};
  for (const auto& [k, backoff] : rows) {
    Record r;
    r.clock.advance(1000s);
    r.c.mic_health.down = true;
    // Down for longer than the longest wait, so the time since the last rebuild alone decides.
    r.c.mic_health.down_at = r.clock.instant() - 100s;
    r.c.mic_health.re_deaths = k;
    r.c.last_rebuild_at = r.clock.instant() - std::chrono::seconds(backoff) + 1ms;
    EXPECT_EQ(halves_due_for_probe(r.c, false, true), std::nullopt) << k;
    // The limit is inclusive: 1 ms short gives nothing, the exact wait makes the microphone half
    // due.
    r.c.last_rebuild_at = r.clock.instant() - std::chrono::seconds(backoff);
    EXPECT_EQ(halves_due_for_probe(r.c, false, true), std::optional<HalfPair>(HalfPair{true, false})) << k;
  }
}

TEST(ProbeBackOff, NoProbeWhileRebuildingPausedStoppingDeliveringOrUnwanted) {
  // Starts from a case that is due, the microphone down since second 50 of 100, and lets a row
  // change one thing. The system half is passed as not live but is not marked down, so it makes no
  // probe due.
  auto due = [](const std::function<void(Record&)>& set, bool mic_live = false) {
    Record r;
    r.clock.advance(100s);
    r.c.mic_health.down = true;
    r.c.mic_health.down_at = r.clock.instant() - 50s;
    set(r);
    return halves_due_for_probe(r.c, mic_live, false).has_value();
  };
  EXPECT_TRUE(due([](Record&) {}));  // never rebuilt: due at once
  EXPECT_FALSE(due([](Record& r) { r.c.rebuilding = true; }));
  EXPECT_FALSE(due([](Record& r) { r.c.running_since.reset(); }));
  EXPECT_FALSE(due([](Record& r) { r.c.pending_stop = true; }));
  EXPECT_FALSE(due([](Record& r) { r.c.request.microphone = false; }));
  // Live and grown since it went down: delivering.
  EXPECT_FALSE(due([](Record& r) { r.c.mic_advanced_at = r.clock.instant(); }, true));
  // Live by the snapshot, but it has not grown since it went down.
  EXPECT_TRUE(due([](Record& r) { r.c.mic_advanced_at = r.clock.instant() - 60s; }, true));
}

TEST(StallRebuildDue, BacksOffByPowersOfTwo) {
  struct Row {
    bool stalled, rebuilding;
    uint32_t n;
    std::optional<double> since;
    bool due;
  };
  // The wait is 1 s after one rebuild and doubles with the next ones: 4 s after three. Six would
  // give 32 s but are held at 16. Reaching the wait exactly is enough, and with no rebuilds yet
  // there is no wait.
  const Row rows[] = {
      {true, false, 0, std::nullopt, true}, {true, false, 1, 0.9, false}, {true, false, 1, 1.0, true},
      {true, false, 6, 15.9, false},        {true, false, 6, 16.0, true}, {true, true, 0, std::nullopt, false},
      {false, false, 0, std::nullopt, false}, {true, false, 0, 0.0, true}, {true, false, 3, 3.9, false},
      {true, false, 3, 4.0, true},
  };
  for (const Row& r : rows)
    EXPECT_EQ(stall_rebuild_due(r.stalled, r.rebuilding, r.n, r.since), r.due)
        << r.n << " " << (r.since ? *r.since : -1);
}

TEST(DeviceChoice, PendingOnlyForAHalfThatIsUp) {
  struct Row {
    const char* what;
    std::function<void(RunningCapture&)> set;
    bool pending;
  };
  const Row rows[] = {
      {"chosen equals applied, no fallback", [](RunningCapture& c) { c.request.mic_uid = c.open_mic_uid = "m1"; },
       false},
      {"the same choice while the half fell back",
       [](RunningCapture& c) {
         // The chosen and the open id are equal, so comparing ids finds nothing to do; switch_mic
         // carries the wish to try the same device again.
         c.request.mic_uid = c.open_mic_uid = "m1";
         c.devices.mic_fell_back = true;
         c.switch_mic = true;
       },
       true},
      {"fell back but not chosen again",
       [](RunningCapture& c) {
         c.request.mic_uid = c.open_mic_uid = "m1";
         // Without switch_mic a fallback alone must not count, or the choice would stay pending
         // for as long as the fallback lasts.
         c.devices.mic_fell_back = true;
       },
       false},
      {"a different choice", [](RunningCapture& c) {
         c.request.mic_uid = "m2";
         c.open_mic_uid = "m1";
       },
       true},
      {"absent against present", [](RunningCapture& c) { c.open_output_uid = "o1"; }, true},
      {"both absent", [](RunningCapture&) {}, false},
      {"a different choice for a half that is not up",
       [](RunningCapture& c) {
         // The ids differ, but a half that is off has no open device to switch.
         c.request.mic_uid = "m2";
         c.mic_on = false;
       },
       false},
      {"ids compared as bytes", [](RunningCapture& c) {
         c.request.output_uid = "O1";
         c.open_output_uid = "o1";
       },
       true},
  };
  for (const Row& row : rows) {
    Record r;
    row.set(r.c);
    EXPECT_EQ(device_choice_pending(r.c), row.pending) << row.what;
  }
}

TEST(SameDevice, NamesTheSameMicrophone) {
  auto report = [](std::string uid, std::string name, HalfErrorKind missing = HalfErrorKind::none) {
    DeviceFallback d;
    d.mic_uid = std::move(uid);
    d.mic = std::move(name);
    d.mic_missing = missing;
    return d;
  };
  EXPECT_TRUE(same_device(report("", ""), report("", "")));
  // Whether a microphone is missing counts, but not why: denied differs from none, while denied
  // and no_device count as the same.
  EXPECT_FALSE(same_device(report("", "", HalfErrorKind::denied), report("", "")));
  EXPECT_TRUE(same_device(report("", "", HalfErrorKind::denied), report("", "", HalfErrorKind::no_device)));
  // The id decides as soon as one side has it, so a new name changes nothing and an id on one side
  // alone means a different device. Names are compared when both ids are empty.
  EXPECT_TRUE(same_device(report("u1", "A"), report("u1", "B")));
  EXPECT_FALSE(same_device(report("u1", "A"), report("u2", "A")));
  EXPECT_FALSE(same_device(report("u1", "A"), report("", "A")));
  EXPECT_TRUE(same_device(report("", "Headset"), report("", "Headset")));
  EXPECT_FALSE(same_device(report("", "Headset"), report("", "Speakers")));
}

TEST(MachineEventClock, NoneWhileNothingWasRecorded) {
  FakeClock clock;
  // Zero stands for no event recorded and has to give no value, not a long time ago.
  EXPECT_EQ(seconds_since_machine_event(0, clock), std::nullopt);
  (void)ms_since_base(clock);  // the base, unless an earlier test took it
  // The base is shared by the whole test program and may come from another test's clock, so this
  // clock is moved well past it.
  clock.advance(std::chrono::hours(24 * 365 * 100));  // past any base an earlier test's clock set
  const uint64_t now = ms_since_base(clock);
  // Keeps the unsigned subtraction below from wrapping and the result from being the 0 that means
  // no event.
  ASSERT_GT(now, 2000u);
  EXPECT_EQ(seconds_since_machine_event(now - 1500, clock), std::optional<double>(1.5));
  // An event stamped after now gives 0, not a negative time.
  EXPECT_EQ(seconds_since_machine_event(now + 1000, clock), std::optional<double>(0.0));
}

TEST(DownSpans, AcrossATakeDownAReopenAndTheReturn) {
  Record r;
  r.clock.advance(10s);
  stall_verdict(r.c, {failure("gone", true), std::nullopt});
  // The span began at recorded second 10, so taking the half down at 12.5 gives 2.5 s between the
  // two.
  mark_spans_taken_down(r.c, 12.5);
  ASSERT_TRUE(r.c.mic_down);
  EXPECT_EQ(r.c.mic_down->went, DownSpan::Went::after);
  EXPECT_DOUBLE_EQ(r.c.mic_down->went_after_sec, 2.5);
  // Both halves were reopened, but the seconds go to the microphone alone because it has an open
  // span.
  add_rebuild_seconds(r.c, {true, true}, 0.75);
  EXPECT_DOUBLE_EQ(r.c.mic_down->reopen_sec, 0.75);
  EXPECT_EQ(r.c.sys_down, std::nullopt);  // no span: nothing added

  // A half found down only among the reports of the halves just taken down.
  DownSpan late;
  late.length_sec = 20;
  r.c.sys_down = late;
  // The flags pick the system half and the pair holds the silent seconds. Its start moves from 20
  // back to 14, the second of the take-down, so the gap before the take-down is 0.
  open_late_down_spans(r.c, 14.0, {false, true}, {0, 3.5});
  EXPECT_DOUBLE_EQ(r.c.sys_down->length_sec, 14.0);
  EXPECT_DOUBLE_EQ(r.c.sys_down->silent_sec, 3.5);
  EXPECT_EQ(r.c.sys_down->went, DownSpan::Went::after);
  EXPECT_DOUBLE_EQ(r.c.sys_down->went_after_sec, 0.0);

  r.clock.advance(8s);  // recorded 18 s
  // The microphone is up again: 18 - 10 = 8 s become its length and the span moves to
  // mic_down_longest. The system half is not up, so its span stays open.
  close_back_spans(r.c, true, false);
  EXPECT_FALSE(r.c.mic_health.down);
  EXPECT_EQ(r.c.mic_down, std::nullopt);
  ASSERT_TRUE(r.c.mic_down_longest);
  EXPECT_DOUBLE_EQ(r.c.mic_down_longest->length_sec, 8.0);
  EXPECT_EQ(r.c.mic_down_longest->ending, DownSpan::Ending::none);
  EXPECT_EQ(r.c.halves_back, 1u);
  EXPECT_TRUE(r.c.sys_down.has_value());  // not up: still down

  DeviceFallback report;
  report.mic = "Headset";
  report.mic_uid = "h1";
  report.output = "Speakers";
  apply_device_report(r.c, report, {true, true});
  EXPECT_EQ(r.c.devices.mic, "Headset");
  EXPECT_EQ(r.c.devices.output, "Speakers");
}

TEST(DownSpans, ARefusedMicrophoneIsReportedAndNoLongerUp) {
  Record r;
  stall_verdict(r.c, {failure("permission denied: windows-mic", true, HalfErrorKind::denied), std::nullopt});
  // Works from the failure that the verdict stored in mic_health, so it has to come after
  // stall_verdict.
  note_denied_microphone(r.c);
  EXPECT_FALSE(r.c.mic_on);
  EXPECT_EQ(r.c.devices.mic_missing, HalfErrorKind::denied);
  EXPECT_EQ(r.c.devices.mic_error, "permission denied: windows-mic");

  Record failed;
  stall_verdict(failed.c, {failure("gone", true), std::nullopt});
  note_denied_microphone(failed.c);
  // An ordinary failure leaves the half on, so it can still be probed and rebuilt; a refusal turns
  // it off.
  EXPECT_TRUE(failed.c.mic_on);
}

TEST(DescribeRestarts, TheLongestSpanAndTheLastWhenItDiffers) {
  Record r;
  EXPECT_EQ(describe_restarts(r.c), "");
  DownSpan longest;
  longest.length_sec = 12.5;
  longest.silent_sec = 3;
  longest.went = DownSpan::Went::after;
  longest.went_after_sec = 0.5;
  longest.reopen_sec = 1.25;
  DownSpan last;
  last.length_sec = 2;
  last.silent_sec = 0.25;
  last.ending = DownSpan::Ending::never_back_before_stop;
  r.c.mic_down_longest = longest;
  // Differs from the longest span, so it gets its own part after "; then".
  r.c.mic_down_last = last;
  DownSpan refused;
  refused.length_sec = 4;
  refused.ending = DownSpan::Ending::refused_again;
  r.c.sys_down_longest = refused;
  // The same span in both places, as after a single stall, so it is described once. Fields left
  // unset print as 0.00 and as never gone for.
  r.c.sys_down_last = refused;
  // The microphone comes first, then the system half after a bar. The whole text is compared, so
  // changed wording or rounding shows up here.
  EXPECT_EQ(describe_restarts(r.c),
            "microphone down 12.50s: silent 3.00s before the machine said so, \u0432\u0435\u0441\u043a went for it "
            "0.50s after it died, 1.25s opening replacements; then down 2.00s until Reze, never back: silent 0.25s "
            "before the machine said so, \u0432\u0435\u0441\u043a never went for it, 0.00s opening replacements | "
            "meeting's sound down 4.00s until macOS refused it again, never back: silent 0.00s before the machine said "
            "so, \u0432\u0435\u0441\u043a never went for it, 0.00s opening replacements");
}

}  // namespace
}  // namespace vesk::capture
