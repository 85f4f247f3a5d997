// What the trigger side tells the "dictate" thread: a trigger went down or up, the chord was
// broken, Shift asked for the next style, a trigger was chosen, or a chord gesture happened.
// Each signal travels with the monotonic instant it was taken at, on an unbounded channel
// that many threads send into (the hook thread, the key watch, the tap timers) and the
// "dictate" thread reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.h"

namespace vesk::dictate {

// The Ctrl+Win chord ("ctrl-win"), or a mouse button by its code ("mouse").
struct TriggerSource {
  bool chord = true;
  uint64_t code = 0;  // the button code when not the chord

  static TriggerSource ctrl_win() { return {true, 0}; }
  static TriggerSource mouse(uint64_t code) { return {false, code}; }
  const char* name() const { return chord ? "ctrl-win" : "mouse"; }
  bool operator==(const TriggerSource&) const = default;
};

struct TriggerSignal {
  enum class Kind {
    Press,        // a trigger went down
    Release,      // a trigger went up
    ChordBroken,  // another key went down while the chord was held
    NextStyle,    // Shift went down while the chord was held
    ChosenMouse,  // choose mode: this button was pressed
    ChosenFn,     // choose mode: the chord was pressed
    DoubleTap,    // the chord was tapped twice quickly
    TapPress,     // the second press of a double tap began, in place of its Press
    TapHold,      // that second press has been held for 300 ms
    HoldRelease,  // a chord held since TapHold went up
    OtherKey,     // a key other than Shift went down outside a chord; for the tap rule only
  };
  Kind kind = Kind::OtherKey;
  TriggerSource source;  // Press and Release
  uint64_t code = 0;     // ChosenMouse

  static TriggerSignal press(TriggerSource s) { return {Kind::Press, s, 0}; }
  static TriggerSignal release(TriggerSource s) { return {Kind::Release, s, 0}; }
  static TriggerSignal chosen_mouse(uint64_t c) { return {Kind::ChosenMouse, {}, c}; }
  static TriggerSignal of(Kind k) { return {k, {}, 0}; }
  bool is_chord(Kind k) const { return kind == k && source.chord; }
  bool operator==(const TriggerSignal&) const = default;
};

// "Press(ctrl-win)", "Release(mouse 2)", "ChosenMouse(3)", "TapHold", …
std::string describe(const TriggerSignal& signal);

struct TimedSignal {
  TriggerSignal signal;
  Nanos at{0};
};

struct TriggerChannel;

// A sending end; copies are further senders of the same channel.
class TriggerSender {
 public:
  explicit TriggerSender(std::shared_ptr<TriggerChannel> channel);
  TriggerSender(const TriggerSender& other);
  TriggerSender& operator=(const TriggerSender&) = delete;
  ~TriggerSender();

  // Never waits. False, and the signal is dropped, once the receiver is gone.
  bool send(TriggerSignal signal, Nanos at) const;

 private:
  std::shared_ptr<TriggerChannel> channel_;
};

// The receiving end; once it is gone every send fails.
class TriggerReceiver {
 public:
  explicit TriggerReceiver(std::shared_ptr<TriggerChannel> channel) : channel_(std::move(channel)) {}
  TriggerReceiver(TriggerReceiver&&) noexcept = default;
  TriggerReceiver(const TriggerReceiver&) = delete;
  TriggerReceiver& operator=(const TriggerReceiver&) = delete;
  ~TriggerReceiver();

  // The next signal, waiting for one; none once every sender is gone and nothing is left.
  std::optional<TimedSignal> receive();
  // The same, waiting at most `limit` of real time.
  std::optional<TimedSignal> receive_for(std::chrono::milliseconds limit);
  // The next signal if one is there now.
  std::optional<TimedSignal> try_receive();

 private:
  std::shared_ptr<TriggerChannel> channel_;
};

struct TriggerChannelEnds {
  TriggerSender sender;
  TriggerReceiver receiver;
};
TriggerChannelEnds trigger_channel();

}  // namespace vesk::dictate
