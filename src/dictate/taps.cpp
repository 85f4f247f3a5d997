#include "src/dictate/taps.h"

#include "src/dictate/state.h"

namespace vesk::dictate {

namespace {

using Kind = TriggerSignal::Kind;

// What `route_trigger_signal` holds.
struct TriggerRoute {
  TriggerRoute(Clock& c, TriggerSender s) : clock(c), sender(std::move(s)) {}
  Clock& clock;
  TriggerSender sender;
  std::shared_ptr<Guarded<TapState>> tap = std::make_shared<Guarded<TapState>>();
  // Last, so it goes first: its timers are woken and joined before the rest goes.
  DictationThreads timers;
};

// Once the second press of a double tap has been held for 300 ms (the thread slept them on
// the clock), it becomes a hold, if that press is still the current one.
void tap_timer(Clock& clock, const TriggerSender& sender, Nanos pressed, Guarded<TapState>& tap) {
  auto s = lock_dictate(tap, "tap state");
  if (!s->double_tap || s->held || s->pressed_at != pressed || clock.instant() - pressed < kTapWindow) return;
  s->double_tap = false;
  s->held = true;
  (void)sender.send(TriggerSignal::of(Kind::TapHold), pressed + kTapWindow);
}

void route_trigger_signal(TriggerRoute& route, const TriggerSignal& signal) {
  const Nanos now = route.clock.instant();
  TapVerdict verdict;
  {
    auto tap = lock_dictate(*route.tap, "tap state");
    verdict = tap_rule(*tap, signal, now);
  }
  if (signal.kind == Kind::OtherKey) return;
  // A send that fails means the "dictate" thread has ended; nothing is left to tell.
  switch (verdict) {
    case TapVerdict::Deliver:
      (void)route.sender.send(signal, now);
      break;
    case TapVerdict::TapPress:
      (void)route.sender.send(TriggerSignal::of(Kind::TapPress), now);
      (void)route.timers.after(route.clock, kTapWindow,
                               [&clock = route.clock, sender = route.sender, now, tap = route.tap] {
                                 tap_timer(clock, sender, now, *tap);
                               });
      break;
    case TapVerdict::DeliverThenDoubleTap:
      (void)route.sender.send(signal, now);
      (void)route.sender.send(TriggerSignal::of(Kind::DoubleTap), now);
      break;
    case TapVerdict::DeliverThenHoldRelease:
      (void)route.sender.send(signal, now);
      (void)route.sender.send(TriggerSignal::of(Kind::HoldRelease), now);
      break;
  }
}

}  // namespace

bool within_tap_window(Nanos earlier, Nanos later) {
  const Nanos gap = later > earlier ? later - earlier : Nanos(0);
  return gap <= kTapWindow;
}

TapVerdict tap_rule(TapState& s, const TriggerSignal& signal, Nanos now) {
  if (signal.is_chord(Kind::Press)) {
    const bool second = s.released_at && within_tap_window(*s.released_at, now);
    s = TapState{now, std::nullopt, second, false};
    return second ? TapVerdict::TapPress : TapVerdict::Deliver;
  }
  if (signal.is_chord(Kind::Release)) {
    if (s.held) {
      s = TapState{};
      return TapVerdict::DeliverThenHoldRelease;
    }
    if (!s.pressed_at) return TapVerdict::Deliver;
    const bool quick = within_tap_window(*s.pressed_at, now);
    s.pressed_at.reset();
    if (s.double_tap) {
      s.double_tap = false;
      return quick ? TapVerdict::DeliverThenDoubleTap : TapVerdict::Deliver;
    }
    s.released_at = quick ? std::optional<Nanos>(now) : std::nullopt;
    return TapVerdict::Deliver;
  }
  if (signal.kind == Kind::NextStyle) return TapVerdict::Deliver;
  if (!s.held) s = TapState{};
  return TapVerdict::Deliver;
}

std::shared_ptr<const TriggerCallback> make_trigger_callback(Clock& clock, TriggerSender sender) {
  auto route = std::make_shared<TriggerRoute>(clock, std::move(sender));
  return std::make_shared<const TriggerCallback>(
      [route](const TriggerSignal& signal) { route_trigger_signal(*route, signal); });
}

}  // namespace vesk::dictate
