// What the computer is playing during a recording, and whether a meeting program both plays
// and holds a microphone open: one reading of the audio sessions. The reading can take a
// while, so the status story and the watchdog ask it on short-lived threads of their own,
// never under the capture-state lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/ports.h"
#include "capture/result_records.h"
#include "common/lock.h"
#include "common/threads.h"

namespace vesk::capture {

struct PlayingAnswer {
  std::vector<std::string> playing;  // the names of the playing sources, in the sources' order
  bool meeting_app_on_mic = false;
  std::optional<std::string> text;  // no probe of this program fills it
};

// Never fails: sessions that cannot be read leave both lists empty, unreported.
PlayingAnswer what_is_playing(const CapturePorts& ports);

// Whether a meeting program that plays has the name of a microphone user (ASCII letters
// compared without case).
bool meeting_app_on_microphone(const std::vector<MeetingSource>& sources, const std::vector<std::string>& mic_names);

struct PlayingSlot {
  std::optional<std::string> text;
  uint64_t stable_since_ms = 0;
  uint64_t probed_at_ms = 0;
};

// One per capture, shared by its probes and the status story. Stamps are milliseconds since
// the base instant (`ms_since_base`). The flags and the last probe stamp are single atomic
// stores; the probe clears `probe_in_flight` last, with release, so a reader that sees it
// clear (acquire) also sees the probe's flag and stamp.
struct PlayingRecord {
  std::atomic<uint64_t> last_probe_ms{0};  // 0: never probed
  std::atomic<uint8_t> meeting_app_on_mic{0};
  std::atomic<uint8_t> probe_in_flight{0};  // set by whoever starts a probe
  Guarded<PlayingSlot> slot;
};

// Puts a probe's text into the slot at `now_ms`. An empty text empties the slot and zeroes
// its stable-since stamp; a text keeps the stamp unless the previous probe is older than
// twice the window.
void store_playing_text(PlayingSlot& slot, const std::optional<std::string>& text, uint64_t now_ms, uint64_t window_ms);

// The body of a "vesk-playing" thread: asks what is playing, stores the answer in the record
// and clears its in-flight flag. A poisoned slot lock skips only the slot.
void playing_probe_thread(const CapturePorts& ports, std::shared_ptr<PlayingRecord> record, uint64_t window_ms);

// The "vesk-playing" threads that no capture waits for any more: the probe of a record that
// was replaced, or of a capture that stopped, may still be inside a slow session enumeration.
// Whoever holds the capture-state lock hands such a thread over here instead of joining it;
// the ended ones are joined later without that lock, and the owner joins the rest when it goes.
//
// Lock order: `CaptureState` before this list's lock; no join ever happens under either.
class PlayingProbes {
 public:
  PlayingProbes() = default;
  PlayingProbes(const PlayingProbes&) = delete;
  PlayingProbes& operator=(const PlayingProbes&) = delete;
  ~PlayingProbes() { join_all(); }

  // Takes the thread over; never waits. `done` is set by the thread when its body returned.
  void hand_off(NamedThread thread, std::shared_ptr<std::atomic<bool>> done);
  // Joins the threads whose bodies have returned; the others stay.
  void join_ended();
  // Waits for every thread handed over.
  void join_all();
  size_t held();

 private:
  struct Probe {
    NamedThread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;  // guards probes_
  std::vector<Probe> probes_;
};

}  // namespace vesk::capture
