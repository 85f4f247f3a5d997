/*
 * Answers what is playing from one reading of the audio sessions, and manages the threads that
 * take such readings. A probe thread puts its answer into the capture's shared record and clears
 * the in-flight flag last. Threads nobody waits for go to PlayingProbes, which moves them out of
 * its list under its mutex and joins them after letting it go.
 */
#include "capture/playing.h"

#include <algorithm>
#include <iterator>

#include "capture/base_instant.h"
#include "capture/sessions.h"

namespace vesk::capture {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Bytes outside A to Z have to match exactly, and the locale plays no part.
bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace

// Sources without a name are skipped, since an empty name would otherwise match an empty
// microphone name.
bool meeting_app_on_microphone(const std::vector<MeetingSource>& sources, const std::vector<std::string>& mic_names) {
  for (const auto& source : sources) {
    if (!source.meeting_app || !source.active || source.name.empty()) continue;
    for (const auto& mic : mic_names)
      if (equal_ignoring_ascii_case(source.name, mic)) return true;
  }
  return false;
}

PlayingAnswer what_is_playing(const CapturePorts& ports) {
  // Stays empty when the listing fails, which gives no names and a false flag.
  AudioSessions sessions;
  if (auto listed = list_audio_sessions(ports)) sessions = std::move(listed.value());
  PlayingAnswer answer;
  for (const auto& source : sessions.sources)
    if (source.active) answer.playing.push_back(source.name);
  answer.meeting_app_on_mic = meeting_app_on_microphone(sessions.sources, sessions.mic_names);
  return answer;
}

// With a window of 5000 ms and the last probe at 1000, a text at 11000 keeps the stamp (the gap is
// exactly twice the window), while one at 11001 moves it to 11001.
void store_playing_text(PlayingSlot& slot, const std::optional<std::string>& text, uint64_t now_ms, uint64_t window_ms) {
  if (!text) {
    slot.text.reset();
    slot.stable_since_ms = 0;
  } else {
    // A stamp from before the last probe counts as recent rather than wrapping around.
    if (now_ms >= slot.probed_at_ms && now_ms - slot.probed_at_ms > 2 * window_ms) slot.stable_since_ms = now_ms;
    slot.text = text;
  }
  slot.probed_at_ms = now_ms;
}

void playing_probe_thread(const CapturePorts& ports, std::shared_ptr<PlayingRecord> record, uint64_t window_ms) {
  PlayingAnswer answer = what_is_playing(ports);
  // Taken after the sessions were read, so a slow reading is stamped with its end and not its
  // start.
  const uint64_t now = ms_since_base(*ports.clock);
  record->meeting_app_on_mic.store(answer.meeting_app_on_mic ? 1 : 0, std::memory_order_release);
  if (auto slot = record->slot.lock()) store_playing_text(**slot, answer.text, now, window_ms);
  record->last_probe_ms.store(now, std::memory_order_release);
  answer.playing.clear();
  // Stays behind the other stores: a starter that sees the flag clear may begin the next probe on
  // this record.
  record->probe_in_flight.store(0, std::memory_order_release);
  record.reset();
}

void PlayingProbes::hand_off(NamedThread thread, std::shared_ptr<std::atomic<bool>> done) {
  if (!thread.joinable()) return;
  std::lock_guard<std::mutex> held(mutex_);
  probes_.push_back(Probe{std::move(thread), std::move(done)});
}

// The partition moves unfinished probes to the front and the tail is taken out. A probe without a
// done flag counts as unfinished and waits for join_all.
void PlayingProbes::join_ended() {
  std::vector<Probe> ended;
  {
    std::lock_guard<std::mutex> held(mutex_);
    auto rest = std::stable_partition(probes_.begin(), probes_.end(), [](const Probe& p) {
      return !p.done || !p.done->load(std::memory_order_acquire);
    });
    std::move(rest, probes_.end(), std::back_inserter(ended));
    probes_.erase(rest, probes_.end());
  }
  for (Probe& p : ended) p.thread.join();
}

// Swapping the list out lets hand_off go on during the joins; a thread handed over after the swap
// is not waited for here.
void PlayingProbes::join_all() {
  std::vector<Probe> all;
  {
    std::lock_guard<std::mutex> held(mutex_);
    all.swap(probes_);
  }
  for (Probe& p : all) p.thread.join();
}

size_t PlayingProbes::held() {
  std::lock_guard<std::mutex> held(mutex_);
  return probes_.size();
}

}  // namespace vesk::capture
