/*
 * Simulates an audio system on an injected clock, with no threads of its own. The SimAudio setters
 * write a shared State; enumerators, endpoints, clients and events hold that State and read it
 * under devices_mutex. Packets are not queued: a started client keeps a cursor, and get_buffer
 * works out from the clock which packets are complete by now. SimEvent uses the same arithmetic to
 * find when a wait should end. A client goes through initialize, set_event_handle where the flags
 * ask for events, a service, then start. An event's own mutex is taken before devices_mutex, not
 * after it.
 */
#include "platform/audio/sim_audio.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>
#include <set>
#include <stdexcept>
#include <vector>

#include "platform/system/child_process.h"

namespace vesk::platform {
namespace {

constexpr uint32_t kNotInitialized = 0x88890001;
constexpr uint32_t kAlreadyInitialized = 0x88890002;
constexpr uint32_t kWrongEndpointType = 0x88890003;
constexpr uint32_t kBufferTooLarge = 0x88890006;
constexpr uint32_t kOutOfOrder = 0x88890007;
constexpr uint32_t kNotStopped = 0x88890008;  // AUDCLNT_E_NOT_STOPPED
constexpr uint32_t kEventHandleNotSet = 0x88890014;
constexpr uint32_t kIllegalMethodCall = 0x8000000E;
// Bounds the look-ahead of next_packet_due. With packets of 10 ms, 100,000 steps reach 1000
// seconds past the cursor; a packet further off than that is reported as none.
constexpr size_t kMaxPeekSteps = 100'000;

WinFailure gone() { return WinFailure{kElementNotFound, "Element not found."}; }
WinFailure invalidated() {
  return WinFailure{kDeviceInvalidated,
                    "The audio endpoint device has been unplugged, or the audio hardware or associated hardware "
                    "resources have been reconfigured, disabled, removed, or otherwise made unavailable for use."};
}
WinFailure audclnt(uint32_t code) { return WinFailure{code, ""}; }

// The width is part of the test: a 64-bit float format is not float here, and since it is not
// 16-bit either, fill leaves its packets as zeros.
bool is_float(const WaveFormat& f) {
  return f.bits == 32 && (f.tag == kFormatIeeeFloat || (f.tag == kFormatExtensible && f.sub_format == SubFormat::ieee_float));
}

}  // namespace

std::vector<uint8_t> float_bytes(std::span<const float> samples) {
  std::vector<uint8_t> out(samples.size() * sizeof(float));
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes. The
  // bytes keep the machine's own byte order.
  if (!samples.empty()) std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

class SimEvent;

// The packet maker of one started capture-side stream.
struct SimStream {
  // A small value that is copied to look ahead: step moves the copy, and the stream itself moves
  // on only when get_buffer stores the copy back. A stretch of SIZE_MAX means that no stretch has
  // begun yet and the fallback sound applies.
  struct Cursor {
    uint64_t frame = 0;  // device frames since the start
    size_t stretch = SIZE_MAX;
    size_t script = 0;
  };
  // The sound and scripted pointers lead into the timeline or the fallback, so a step may be used
  // only while the lock under which it was made is held.
  struct Step {
    bool deliver = false;
    uint32_t frames = 0;
    Nanos end{0};
    const SimSound* sound = nullptr;
    SimSound::Kind kind = SimSound::Kind::nothing;
    const SimPacket* scripted = nullptr;
  };

  Nanos t0{0};
  double frames_per_second = 48000;  // the nominal rate times the crystal's factor
  uint32_t rate = 48000;
  Cursor cursor;
  // The key leaves out the rate. That holds because a client accepts initialize once, so the
  // format, and with it the rate that start copies from it, stays the same for the life of the
  // stream.
  std::map<double, std::vector<float>> tables;  // one second of each frequency, made once
  // Two sounds with equal tones share one rendering. The defaulted comparison goes member by
  // member and gives the map its order, so a new field that changes the rendered bytes belongs in
  // here.
  struct RenderKey {
    uint16_t channels = 0;
    uint16_t bits = 0;
    bool f32 = false;
    std::vector<std::pair<double, float>> tones;
    auto operator<=>(const RenderKey&) const = default;
  };
  std::map<RenderKey, std::vector<uint8_t>> seconds;  // rendered_second's, made once each
  // Storage behind the data pointer of the packet handed out. It is overwritten by the next fill,
  // which get_buffer does not reach while a packet is held.
  std::vector<uint8_t> bytes;
  // The packet between get_buffer and its release; empty when the caller owes no release.
  std::optional<CapturePacket> held;

  Nanos frame_time(uint64_t frame) const {
    // Works from the total frame count rather than adding up packet lengths, so rounding does not
    // build up. At 48000 frames per second, frame 480 falls 10,000,000 ns after t0; with a factor
    // of 1.001 (48048 per second) it falls at 9,990,010 ns.
    return t0 + Nanos(static_cast<int64_t>(std::llround(static_cast<double>(frame) * 1e9 / frames_per_second)));
  }
  // A hundredth of a second: 480 frames at 48000 Hz, 441 at 44100. The minimum of one keeps the
  // cursor moving at rates below 100, without which the packet loops would not end.
  uint32_t packet_frames() const { return std::max<uint32_t>(1, rate / 100); }

  // `render_running`: one of our render streams plays on the endpoint this loopback hears.
  Step step(Cursor& c, const SimTimeline& timeline, const SimSound& fallback, bool render_loopback,
            bool render_running) const {
    const Nanos offset = frame_time(c.frame) - t0;
    size_t at = SIZE_MAX;
    // Takes the last stretch that has begun, which relies on the timeline being sorted by start.
    // The choice is made once per packet, at its first frame: with 10 ms packets, a stretch from
    // 25 ms takes effect with the packet that starts at 30 ms.
    for (size_t i = 0; i < timeline.size(); ++i)
      if (timeline[i].from <= offset) at = i;
    // A script plays from its first packet when its stretch is entered. While the stretch stays
    // the same, the index carries over from step to step.
    if (at != c.stretch) {
      c.stretch = at;
      c.script = 0;
    }
    Step s;
    s.sound = at == SIZE_MAX ? &fallback : &timeline[at].sound;
    s.kind = s.sound->kind;
    // A loopback of an endpoint that one of our streams plays on gets packets flagged silent where
    // the timeline has nothing; without such a stream it gets no packets there.
    if (render_loopback && s.kind == SimSound::Kind::nothing && render_running) s.kind = SimSound::Kind::silent;
    s.frames = packet_frames();
    s.deliver = s.kind != SimSound::Kind::nothing;
    if (s.kind == SimSound::Kind::script) {
      if (c.script < s.sound->script.size()) {
        s.scripted = &s.sound->script[c.script];
        // A scripted length of 0 means the usual packet length. Any other length also changes when
        // the packet ends, and so when it becomes due.
        if (s.scripted->frames > 0) s.frames = s.scripted->frames;
        ++c.script;
      } else {
        // A script that has run out delivers nothing more, but the step still lasts one usual
        // packet, so time goes on towards the next stretch.
        s.deliver = false;
      }
    }
    // Advances for undelivered steps as well; a gap therefore shows in the device position of the
    // packet after it. After 100 ms of nothing at 48000 Hz, the next packet starts at frame 4800.
    c.frame += s.frames;
    s.end = frame_time(c.frame);
    return s;
  }

  // Whether the rest of the timeline from this cursor can still deliver anything.
  static bool can_deliver_after(const Cursor& c, const SimTimeline& timeline, const SimSound& fallback,
                                bool render_loopback, bool render_running) {
    // For the stretch the cursor is in, a script counts only if packets are left in it. A later
    // stretch will start its script afresh, so it counts as delivering whatever the index says
    // now.
    auto delivers = [&](const SimSound& s, bool current) {
      if (s.kind == SimSound::Kind::nothing) return render_loopback && render_running;
      if (s.kind == SimSound::Kind::script) return !current || c.script < s.script.size();
      return true;
    };
    if (c.stretch == SIZE_MAX) {
      // Before the first stretch both the fallback and the entire timeline still lie ahead, so
      // either can supply a packet.
      if (delivers(fallback, false)) return true;
      return std::any_of(timeline.begin(), timeline.end(), [&](const SimStretch& s) { return delivers(s.sound, false); });
    }
    if (delivers(timeline[c.stretch].sound, true)) return true;
    for (size_t i = c.stretch + 1; i < timeline.size(); ++i)
      if (delivers(timeline[i].sound, false)) return true;
    return false;
  }

  const std::vector<float>& table(double frequency) {
    auto it = tables.find(frequency);
    if (it != tables.end()) return it->second;
    std::vector<float> t(rate);
    // Holds one second, so copying may wrap from its end to its start. A frequency that is a whole
    // number of hertz completes whole cycles in that second and joins up without a jump.
    for (uint32_t j = 0; j < rate; ++j)
      t[j] = static_cast<float>(std::sin(2 * std::numbers::pi * frequency * j / rate));
    return tables.emplace(frequency, std::move(t)).first->second;
  }

  // One second of a tone sound in one format, interleaved as the device hands it out; packets
  // are copied from it, so making a packet costs what copying it does.
  const std::vector<uint8_t>& rendered_second(const SimSound& sound, const WaveFormat& format) {
    const bool f32 = is_float(format);
    // The tones go into the key in channel order, because the same tones in another order land on
    // other channels and give other bytes.
    RenderKey key{format.channels, format.bits, f32, {}};
    for (const SimTone& tone : sound.tones) key.tones.emplace_back(tone.frequency, tone.level);
    auto it = seconds.find(key);
    if (it != seconds.end()) return it->second;
    const size_t block = format.block_align;
    std::vector<uint8_t> out(size_t(rate) * block, 0);
    for (uint16_t ch = 0; ch < format.channels; ++ch) {
      // Channels past the end of the tone list repeat its last tone: two tones on four channels
      // are used as 0, 1, 1, 1. The list must not be empty, since size() - 1 would wrap; fill
      // returns before the call in that case.
      const SimTone& tone = sound.tones[std::min<size_t>(ch, sound.tones.size() - 1)];
      const auto& t = table(tone.frequency);
      for (uint32_t i = 0; i < rate; ++i) {
        const float v = tone.level * t[i];
        uint8_t* at = out.data() + size_t(i) * block + size_t(ch) * (format.bits / 8);
        if (f32) {
          std::memcpy(at, &v, 4);
        } else {
          // Clamping comes first because a level above 1 would leave the 16-bit range. A value of
          // 0.5 gives 16383.5, which lround takes to 16384. The float branch above stores its
          // values unclamped.
          const int16_t w = static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767));
          std::memcpy(at, &w, 2);
        }
      }
    }
    return seconds.emplace(std::move(key), std::move(out)).first->second;
  }

  // Makes the bytes of one step. Starting from zeros means that the early returns below leave a
  // packet of the right size that is zero throughout.
  void fill(const Step& s, uint64_t first_frame, const WaveFormat& format) {
    const size_t block = format.block_align;
    bytes.assign(size_t(s.frames) * block, 0);
    if (s.kind == SimSound::Kind::script) {
      // The frame count sets the packet's size, not the scripted bytes: shorter data leaves zeros
      // at the end and longer data is cut off.
      if (s.scripted->bytes) std::memcpy(bytes.data(), s.scripted->bytes->data(), std::min(bytes.size(), s.scripted->bytes->size()));
      return;
    }
    if (s.kind == SimSound::Kind::zeros || s.sound->tones.empty()) return;
    if (!is_float(format) && format.bits != 16) return;
    const auto& second = rendered_second(*s.sound, format);
    // The second wraps: copy up to its end, then go on from its start.
    size_t from = size_t(first_frame % rate), done = 0;
    while (done < s.frames) {
      const size_t n = std::min<size_t>(s.frames - done, rate - from);
      std::memcpy(bytes.data() + done * block, second.data() + from * block, n * block);
      done += n;
      from = 0;
    }
  }
};

// One audio client, on an endpoint or on the process-loopback device.
struct SimClientCore {
  enum class Kind { endpoint, process_loopback };
  Kind kind = Kind::endpoint;
  std::string scope;
  Flow flow = Flow::capture;
  bool initialized = false;
  bool started = false;
  bool loopback = false;  // a render endpoint's loopback
  uint32_t flags = 0;
  WaveFormat format;
  int64_t buffer_100ns = 0;
  std::shared_ptr<SimEvent> event;
  // Set when the endpoint is removed and not cleared again. Adding an endpoint with the same id
  // later does not bring this client back.
  bool vanished = false;
  // Render side.
  uint64_t written = 0;
  Nanos render_start{0};
  // Frames played in earlier runs, saved by stop so that a restart goes on counting from there.
  uint64_t played_before = 0;
  std::vector<uint8_t> render_bytes;
  bool render_held = false;
  // Capture side.
  SimStream stream;

  // For a render endpoint the answer depends on loopback, which initialize sets. The services
  // therefore check initialized before they ask.
  bool captures() const { return flow == Flow::capture || loopback || kind == Kind::process_loopback; }
};

// Held through shared pointers by the objects the simulation hands out, so these keep working on
// the same settings and record even after the SimAudio itself is destroyed.
struct SimAudio::State {
  struct Device {
    Flow flow;
    std::string id;
    std::optional<std::string> name;
    WaveFormat mix = float_format(2, 48000);
    bool muted = false;
    SimTimeline sound;
    double rate_factor = 1.0;
    std::optional<uint32_t> padding, buffer_frames;
  };
  struct Fault {
    std::optional<WinFailure> failure;
    Nanos hang{0};
  };

  explicit State(Clock& c) : clock(c) {}

  // Held by reference, so the clock must outlive the simulation and also the clients, events and
  // services still in use.
  Clock& clock;
  std::mutex devices_mutex;  // guards everything below
  std::vector<Device> devices;  // in enumeration order
  std::map<std::pair<Flow, Role>, std::string> defaults;
  std::optional<WinFailure> create_failure;
  std::optional<WinFailure> enumeration_failure;
  Nanos hang{0};
  std::map<std::pair<SimCall, std::string>, Fault> faults;
  std::set<std::pair<SimCall, std::string>> crashes;  // calls that throw after their hang
  SimLoopback process_loopback;
  uint32_t pid = static_cast<uint32_t>(this_process_id());
  SimRecord record;
  // Weak, so that the list does not keep a client alive. It serves to mark clients when their
  // endpoint is removed and to find running render streams.
  std::vector<std::weak_ptr<SimClientCore>> clients;
  uint64_t events_made = 0;
  std::vector<std::weak_ptr<SimEvent>> events;
  std::map<uint64_t, Nanos> waiting;  // by event serial
  std::map<std::string, SimSessions> sessions;  // by endpoint id
  std::optional<WinFailure> default_failure;

  // The pointer leads into the devices vector and is valid only until an endpoint is added or
  // removed, so callers use it under the lock they already hold.
  const Device* find(const std::string& id) const {
    auto it = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.id == id; });
    return it == devices.end() ? nullptr : &*it;
  }
  Device* find(const std::string& id) {
    auto it = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.id == id; });
    return it == devices.end() ? nullptr : &*it;
  }
  Device& device(const std::string& id) {
    if (auto* d = find(id)) return *d;
    // Settings made before the endpoint is added wait on a placeholder that add_endpoint fills.
    pending.push_back({Flow::capture, id, std::nullopt});
    return pending.back();
  }
  std::vector<Device> pending;

  // An entry for the exact scope replaces the one for the empty scope, which covers the rest; the
  // two are not merged. With a failure set for the empty scope and only a hang for one endpoint,
  // calls on that endpoint hang but do not fail.
  Fault fault(SimCall call, const std::string& scope) const {
    auto it = faults.find({call, scope});
    if (it != faults.end()) return it->second;
    it = faults.find({call, ""});
    return it == faults.end() ? Fault{} : it->second;
  }

  void note(std::string call, const std::string& scope) {
    record.calls.push_back(scope.empty() ? std::move(call) : call + " " + scope);
  }

  bool render_running(const std::string& id) const {
    // The clients of a loopback are left out, as they open the same render endpoint but only
    // listen. A removed endpoint's client no longer counts, even if it was never stopped.
    for (const auto& weak : clients)
      if (auto c = weak.lock())
        if (c->kind == SimClientCore::Kind::endpoint && c->scope == id && c->flow == Flow::render && !c->loopback &&
            c->started && !c->vanished)
          return true;
    return false;
  }

  const SimTimeline& timeline_of(const SimClientCore& c) const {
    // The functions return references, so the empty defaults are static and outlive the call.
    static const SimTimeline none;
    if (c.kind == SimClientCore::Kind::process_loopback) return process_loopback.sound;
    const auto* d = find(c.scope);
    return d ? d->sound : none;
  }
  const SimSound& fallback_of(const SimClientCore& c) const {
    static const SimSound quiet = SimSound::tone({SimTone{}});
    static const SimSound nothing = SimSound::nothing();
    // A capture endpoint delivers packets even where its timeline has not begun. Both kinds of
    // loopback stay without packets there unless something else supplies them.
    if (c.kind == SimClientCore::Kind::endpoint && c.flow == Flow::capture) return quiet;
    return nothing;
  }
  bool render_loopback(const SimClientCore& c) const { return c.kind == SimClientCore::Kind::endpoint && c.loopback; }

  // When the next packet after `after` is complete (none: nothing more will come).
  std::optional<Nanos> next_packet_due(const SimClientCore& c, Nanos after) const {
    if (!c.started || c.vanished || !c.captures()) return std::nullopt;
    const auto& timeline = timeline_of(c);
    const auto& fallback = fallback_of(c);
    const bool loop = render_loopback(c);
    const bool running = loop && render_running(c.scope);
    // Looks ahead on a copy, so asking when a packet is due does not use it up.
    SimStream::Cursor cur = c.stream.cursor;
    for (size_t i = 0; i < kMaxPeekSteps; ++i) {
      // Ends the search as soon as nothing can follow, for instance in a last stretch of nothing.
      // Otherwise such a wait would walk through the full step limit each time round.
      if (!SimStream::can_deliver_after(cur, timeline, fallback, loop, running)) return std::nullopt;
      auto s = c.stream.step(cur, timeline, fallback, loop, running);
      // Packets that end at or before `after` have been signalled already and are passed over,
      // even if the caller has not fetched them.
      if (s.deliver && s.end > after) return s.end;
    }
    return std::nullopt;
  }
};

namespace {

using State = SimAudio::State;

// Applies a call's scripted hang and failure; the hang sleeps without the lock.
std::optional<WinFailure> enter(const std::shared_ptr<State>& state, SimCall call, const std::string& scope,
                                const char* name, bool recorded = true) {
  State::Fault f;
  bool crash = false;
  {
    std::lock_guard<std::mutex> l(state->devices_mutex);
    if (recorded) state->note(name, scope);
    f = state->fault(call, scope);
    // Unlike the fault lookup, a crash set for the empty scope holds for an endpoint too, whatever
    // is set for that endpoint itself.
    crash = state->crashes.contains({call, scope}) || state->crashes.contains({call, ""});
  }
  if (f.hang.count() > 0) state->clock.sleep_for(f.hang);
  if (crash) throw std::runtime_error(std::string("simulated fault in ") + name);
  return f.failure;
}

}  // namespace

// An event that resets itself when a wait consumes it. It ends a wait for one of three reasons:
// set was called, the moment given to set_at has come, or the attached client has a packet
// complete. The last two are computed by the waiting thread from the clock.
class SimEvent final : public AudioEvent {
 public:
  explicit SimEvent(std::shared_ptr<State> state) : state_(std::move(state)) {
    // The constructor takes devices_mutex, which is not recursive, so an event must not be made by
    // code that already holds it.
    std::lock_guard<std::mutex> l(state_->devices_mutex);
    serial_ = ++state_->events_made;
  }

  WinStatus set() override {
    {
      std::lock_guard<std::mutex> l(mutex_);
      set_ = true;
    }
    cv_.notify_all();
    return Done{};
  }

  WinResult<WaitOutcome> wait(std::chrono::milliseconds timeout) override {
    std::string scope;
    {
      // The scope is copied out first because the scripted fault runs without this mutex; a hang
      // there must not block set or attach.
      std::lock_guard<std::mutex> l(mutex_);
      scope = scope_;
    }
    if (auto f = enter(state_, SimCall::event_wait, scope, "wait", false)) return *f;
    Clock& clock = state_->clock;
    std::unique_lock<std::mutex> l(mutex_);
    // Counted after any scripted hang: a hang of 200 ms before a timeout of 500 ms can hold the
    // caller for 700 ms.
    const Nanos deadline = clock.instant() + timeout;
    auto outcome = [&]() -> WaitOutcome {
      for (;;) {
        if (set_) {
          set_ = false;
          return WaitOutcome::signalled;
        }
        const Nanos now = clock.instant();
        std::optional<Nanos> due = next_due();
        // One signal covers everything complete by now. If packets end at 10, 20 and 30 ms and the
        // wait looks at 35 ms, it returns once and the next signal is for 40 ms, so the caller has
        // to fetch packets until none is left.
        if (due && *due <= now) {
          consumed_through_ = now;
          set_at_.reset();
          return WaitOutcome::signalled;
        }
        // Tested after the signals, so an event that is set or due exactly at the deadline counts
        // as signalled, not as timed out.
        if (now >= deadline) return WaitOutcome::timed_out;
        const Nanos wake = due ? std::min(deadline, *due) : deadline;
        {
          std::lock_guard<std::mutex> s(state_->devices_mutex);
          // Publishes the moment this wait sleeps until, for SimAudio::waiting to report. A later
          // round overwrites it, and the entry is erased when the wait ends.
          state_->waiting[serial_] = wake;
        }
        clock.wait_until(l, cv_, wake, [&] { return set_; });
      }
    }();
    std::lock_guard<std::mutex> s(state_->devices_mutex);
    state_->waiting.erase(serial_);
    return outcome;
  }

  // Makes a sleeping wait check again without setting the event. Passing through the mutex first
  // matters: a waiter holds it from its last check until it sleeps, so the notification cannot
  // fall in between and be lost.
  void nudge() {
    { std::lock_guard<std::mutex> l(mutex_); }
    cv_.notify_all();
  }

  // Counts as set from `at` on (an activation that completes later).
  void set_at(Nanos at) {
    // Nothing is notified here, so the moment should be in place before the wait begins; a wait
    // already asleep would not learn of it until its next round.
    std::lock_guard<std::mutex> l(mutex_);
    set_at_ = at;
  }
  void attach(std::weak_ptr<SimClientCore> client, std::string scope) {
    std::lock_guard<std::mutex> l(mutex_);
    client_ = std::move(client);
    scope_ = std::move(scope);
    // Starting from now means that packets are signalled from the client's start onwards.
    consumed_through_ = state_->clock.instant();
  }

 private:
  // Called with mutex_ held; takes the simulation's lock after it (never the other way).
  std::optional<Nanos> next_due() {
    std::optional<Nanos> due = set_at_;
    if (auto c = client_.lock()) {
      std::lock_guard<std::mutex> l(state_->devices_mutex);
      auto packet = state_->next_packet_due(*c, consumed_through_);
      if (packet && (!due || *packet < *due)) due = packet;
    }
    return due;
  }

  std::shared_ptr<State> state_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
  std::optional<Nanos> set_at_;
  std::weak_ptr<SimClientCore> client_;
  std::string scope_;
  Nanos consumed_through_{0};
  uint64_t serial_ = 0;
};

namespace {

class SimCapture final : public CaptureService {
 public:
  SimCapture(std::shared_ptr<State> state, std::shared_ptr<SimClientCore> core)
      : state_(std::move(state)), core_(std::move(core)) {}

  WinResult<CapturePacket> get_buffer() override {
    if (auto f = enter(state_, SimCall::capture_get, core_->scope, "get", false)) return *f;
    std::lock_guard<std::mutex> l(state_->devices_mutex);
    // Counted after the scripted fault, so calls that were made to fail do not appear in the
    // count.
    ++state_->record.capture_gets;
    auto& c = *core_;
    if (c.vanished) return invalidated();
    auto& s = c.stream;
    // Until it is released, the same packet is returned again. This comes before the started
    // check, so a packet fetched before stop can still be read and released.
    if (s.held) return *s.held;
    if (!c.started) return CapturePacket{};
    const Nanos now = state_->clock.instant();
    const auto& timeline = state_->timeline_of(c);
    const auto& fallback = state_->fallback_of(c);
    const bool loop = state_->render_loopback(c);
    const bool running = loop && state_->render_running(c.scope);
    for (;;) {
      // Stretches without packets pass with the clock too, so the device's count runs on.
      SimStream::Cursor next = s.cursor;
      const uint64_t first = next.frame;
      auto step = s.step(next, timeline, fallback, loop, running);
      // The next packet is not complete yet. Returning before the cursor is stored leaves the
      // packet, and its place in a script, for a later call.
      if (step.end > now) return CapturePacket{};
      s.cursor = next;
      if (!step.deliver) continue;
      CapturePacket p;
      s.fill(step, first, c.format);
      p.frames = step.frames;
      p.data = s.bytes.data();
      p.device_position = first;
      const Nanos first_at = s.frame_time(first);
      // The stamp belongs to the packet's first frame: the counter's present value less the
      // packet's age in units of 100 ns. A packet that began 10 ms ago is stamped 100,000 units
      // back.
      p.qpc_position = static_cast<uint64_t>(state_->clock.perf_counter_100ns() - (now - first_at).count() / 100);
      if (step.kind == SimSound::Kind::silent) p.flags |= kPacketSilent;
      if (step.scripted) {
        // A script's flags replace the computed ones entirely, while its position and stamp do so
        // only when given. This lets a script show jumps or wrong stamps without disturbing the
        // stream's own count.
        p.flags = step.scripted->flags;
        if (!step.scripted->bytes) p.data = nullptr;
        if (step.scripted->position) p.device_position = *step.scripted->position;
        if (step.scripted->stamp) p.qpc_position = *step.scripted->stamp;
      }
      s.held = p;
      return p;
    }
  }

  WinStatus release_buffer(uint32_t frames) override {
    if (auto f = enter(state_, SimCall::capture_release, core_->scope, "release", false)) return *f;
    std::lock_guard<std::mutex> l(state_->devices_mutex);
    ++state_->record.capture_releases;
    auto& s = core_->stream;
    // The packet goes back whole or not at all. With 480 frames held, releasing 480 frees it,
    // releasing 0 keeps it for the next get_buffer, and another number is refused as out of order.
    if (!s.held || frames != s.held->frames) {
      if (frames == 0) return Done{};
      return audclnt(kOutOfOrder);
    }
    s.held.reset();
    return Done{};
  }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<SimClientCore> core_;
};

class SimRender final : public RenderService {
 public:
  SimRender(std::shared_ptr<State> state, std::shared_ptr<SimClientCore> core)
      : state_(std::move(state)), core_(std::move(core)) {}

  WinResult<uint8_t*> get_buffer(uint32_t frames) override {
    if (auto f = enter(state_, SimCall::render_get, core_->scope, "render_get", false)) return *f;
    std::lock_guard<std::mutex> l(state_->devices_mutex);
    state_->record.render_gets.push_back(frames);
    auto& c = *core_;
    if (c.vanished) return invalidated();
    if (c.render_held) return audclnt(kOutOfOrder);
    const uint32_t room = buffer_frames(*state_, c) - padding(*state_, c);
    if (frames > room) return audclnt(kBufferTooLarge);
    // At least one frame is allocated, so that a request for 0 frames also gets a pointer to real
    // storage.
    c.render_bytes.assign(size_t(std::max<uint32_t>(frames, 1)) * c.format.block_align, 0);
    c.render_held = true;
    return c.render_bytes.data();
  }

  WinStatus release_buffer(uint32_t frames, uint32_t flags) override {
    if (auto f = enter(state_, SimCall::render_release, core_->scope, "render_release", false)) return *f;
    std::lock_guard<std::mutex> l(state_->devices_mutex);
    state_->record.render_releases.push_back({frames, flags});
    auto& c = *core_;
    if (!c.render_held) return audclnt(kOutOfOrder);
    c.render_held = false;
    // Only the number of frames matters from here on; the written samples are not read. The
    // padding later falls as the clock plays these frames.
    c.written += frames;
    return Done{};
  }

  static uint32_t buffer_frames(const State& state, const SimClientCore& c) {
    const auto* d = state.find(c.scope);
    if (d && d->buffer_frames) return *d->buffer_frames;
    // A length in units of 100 ns becomes frames: 1,000,000 units (100 ms) at 48000 Hz give 4800.
    // A size set for the endpoint takes precedence over this.
    return static_cast<uint32_t>(int64_t(c.format.rate) * c.buffer_100ns / 10'000'000);
  }
  static uint64_t played(const State& state, const SimClientCore& c) {
    uint64_t p = c.played_before;
    if (c.started) {
      const Nanos ran = state.clock.instant() - c.render_start;
      // Played frames follow from the time since start: 25 ms at 48000 Hz are 1200. The cap below
      // at what was written keeps the padding, written less played, from wrapping below zero.
      p += static_cast<uint64_t>(ran.count() * int64_t(c.format.rate) / 1'000'000'000);
    }
    return std::min(p, c.written);
  }
  static uint32_t padding(const State& state, const SimClientCore& c) {
    const auto* d = state.find(c.scope);
    // A set padding is capped at the buffer size, so the room that get_buffer computes from it
    // cannot wrap below zero.
    if (d && d->padding) return std::min(*d->padding, buffer_frames(state, c));
    return static_cast<uint32_t>(c.written - played(state, c));
  }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<SimClientCore> core_;
};

class SimClient final : public AudioClient {
 public:
  SimClient(std::shared_ptr<State> state, std::shared_ptr<SimClientCore> core)
      : state_(std::move(state)), core_(std::move(core)) {}
  ~SimClient() override {
    // Takes devices_mutex, so the last reference to a client must not be dropped by code that
    // holds it.
    std::lock_guard<std::mutex> l(state_->devices_mutex);
    --state_->record.clients_alive;
  }

  WinResult<WaveFormat> mix_format() override {
    if (auto f = enter(state_, SimCall::mix_format, core_->scope, "mix_format")) return *f;
    std::lock_guard<std::mutex> l(state_->devices_mutex);
    if (core_->kind == SimClientCore::Kind::process_loopback) return WinFailure{kNotImplemented, "Not implemented"};
    const auto* d = state_->find(core_->scope);
    if (!d || core_->vanished) return invalidated();
    return d->mix;
  }

  WinStatus initialize(ShareMode mode, uint32_t flags, int64_t buffer_100ns, int64_t periodicity_100ns,
                       const WaveFormat& format) override {
    {
      std::lock_guard<std::mutex> l(state_->devices_mutex);
      // Recorded before the scripted fault, so attempts that fail or crash are seen with their
      // arguments too.
      state_->record.initializes.push_back({core_->scope, mode, flags, buffer_100ns, periodicity_100ns, format});
    }
    if (auto f = enter(state_, SimCall::initialize, core_->scope, "initialize")) return *f;
    std::lock_guard<std::mutex> l(state_->devices_mutex);
    auto& c = *core_;
    if (c.vanished) return invalidated();
    // A client takes one format for its lifetime. The stream's cached tones depend on this, as
    // their keys do not hold the rate.
    if (c.initialized) return audclnt(kAlreadyInitialized);
    const bool loopback = flags & kStreamLoopback;
    if (loopback && c.kind == SimClientCore::Kind::endpoint && c.flow == Flow::capture)
      return audclnt(kWrongEndpointType);
    c.initialized = true;
    c.loopback = loopback;
    c.flags = flags;
    c.format = format;
    c.buffer_100ns = buffer_100ns;
    return Done{};
  }

  WinStatus set_event_handle(std::shared_ptr<AudioEvent> event) override {
    if (auto f = enter(state_, SimCall::set_event_handle, core_->scope, "set_event_handle")) return *f;
    std::lock_guard<std::mutex> l(state_->devices_mutex);
    if (!core_->initialized) return audclnt(kNotInitialized);
    // An event of another kind becomes null here. The call still succeeds, and start then refuses
    // an event-driven client as having no event.
    core_->event = std::dynamic_pointer_cast<SimEvent>(event);
    return Done{};
  }

  WinResult<uint32_t> buffer_size() override {
    if (auto f = enter(state_, SimCall::buffer_size, core_->scope, "buffer_size")) return *f;
    std::lock_guard<std::mutex> l(state_->devices_mutex);
    if (!core_->initialized) return audclnt(kNotInitialized);
    return SimRender::buffer_frames(*state_, *core_);
  }

  WinResult<uint32_t> current_padding() override {
    if (auto f = enter(state_, SimCall::padding, core_->scope, "padding", false)) return *f;
    std::lock_guard<std::mutex> l(state_->devices_mutex);
    if (!core_->initialized) return audclnt(kNotInitialized);
    if (core_->vanished) return invalidated();
    // On the capture side this is the size of the packet now held, or 0 when none is; packets that
    // are complete but not yet fetched are not counted.
    if (core_->captures()) return core_->stream.held ? core_->stream.held->frames : 0u;
    return SimRender::padding(*state_, *core_);
  }

  WinResult<std::unique_ptr<CaptureService>> capture_service() override {
    if (auto f = enter(state_, SimCall::capture_service, core_->scope, "capture_service")) return *f;
    std::lock_guard<std::mutex> l(state_->devices_mutex);
    if (!core_->initialized) return audclnt(kNotInitialized);
    if (!core_->captures()) return audclnt(kWrongEndpointType);
    return std::unique_ptr<CaptureService>(std::make_unique<SimCapture>(state_, core_));
  }

  WinResult<std::unique_ptr<RenderService>> render_service() override {
    if (auto f = enter(state_, SimCall::render_service, core_->scope, "render_service")) return *f;
    std::lock_guard<std::mutex> l(state_->devices_mutex);
    if (!core_->initialized) return audclnt(kNotInitialized);
    if (core_->captures()) return audclnt(kWrongEndpointType);
    return std::unique_ptr<RenderService>(std::make_unique<SimRender>(state_, core_));
  }

  WinStatus start() override {
    if (auto f = enter(state_, SimCall::start, core_->scope, "start")) return *f;
    std::shared_ptr<SimEvent> event;
    {
      std::lock_guard<std::mutex> l(state_->devices_mutex);
      ++state_->record.starts;
      auto& c = *core_;
      if (!c.initialized) return audclnt(kNotInitialized);
      if (c.vanished) return invalidated();
      if (c.started) return audclnt(kNotStopped);
      // Checked before started is set, so a refused client can be given its event and started
      // again.
      if ((c.flags & kStreamEventCallback) && !c.event) return audclnt(kEventHandleNotSet);
      c.started = true;
      const Nanos now = state_->clock.instant();
      if (c.captures()) {
        // Each start begins a new count: the timeline plays from its beginning and device
        // positions restart at 0. The rate factor is copied here, so changing it on a running
        // stream has no effect until the next start.
        c.stream.rate = std::max<uint32_t>(1, c.format.rate);
        double factor = c.kind == SimClientCore::Kind::process_loopback ? state_->process_loopback.rate_factor : 1.0;
        if (const auto* d = state_->find(c.scope)) factor = d->rate_factor;
        c.stream.frames_per_second = c.stream.rate * factor;
        c.stream.t0 = now;
        c.stream.cursor = {};
        event = c.event;
      } else {
        c.render_start = now;
      }
    }
    // Done after devices_mutex is released, because attach takes the event's mutex, and a waiting
    // thread takes the two in the opposite order. Doing it inside the block could deadlock.
    if (event) event->attach(core_, core_->scope);
    return Done{};
  }

  WinStatus stop() override {
    if (auto f = enter(state_, SimCall::stop, core_->scope, "stop")) return *f;
    std::lock_guard<std::mutex> l(state_->devices_mutex);
    ++state_->record.stops;
    auto& c = *core_;
    if (!c.initialized) return audclnt(kNotInitialized);
    // Must come before started is cleared, since played adds the time of the present run only
    // while the client is started.
    if (c.started && !c.captures()) c.played_before = SimRender::played(*state_, c);
    c.started = false;
    return Done{};
  }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<SimClientCore> core_;
};

// The caller holds devices_mutex, as the client list and the count of living clients are changed
// here without locking. Expired entries are dropped on the way, which keeps the list from growing.
std::shared_ptr<AudioClient> new_client(const std::shared_ptr<State>& state, SimClientCore core) {
  auto shared = std::make_shared<SimClientCore>(std::move(core));
  state->clients.push_back(shared);
  std::erase_if(state->clients, [](const auto& w) { return w.expired(); });
  ++state->record.clients_alive;
  return std::make_shared<SimClient>(state, shared);
}

class SimAudioSession final : public AudioSession {
 public:
  explicit SimAudioSession(SimSession session) : session_(std::move(session)) {}

  WinResult<SessionState> state() override {
    if (session_.state_failure) return *session_.state_failure;
    return session_.state;
  }

  WinResult<uint32_t> process_id() override {
    if (!session_.process_interface) return WinFailure{kNoInterface, "No such interface supported"};
    if (session_.pid_failure) return *session_.pid_failure;
    return session_.pid;
  }

 private:
  SimSession session_;
};

// The endpoint's sessions as they stood when listed.
class SimSessionEnumerator final : public AudioSessionEnumerator {
 public:
  explicit SimSessionEnumerator(SimSessions listed) : listed_(std::move(listed)) {}

  WinResult<int32_t> count() override {
    if (listed_.count_failure) return *listed_.count_failure;
    return static_cast<int32_t>(listed_.sessions.size());
  }

  WinResult<std::shared_ptr<AudioSession>> session(int32_t index) override {
    if (index < 0 || static_cast<size_t>(index) >= listed_.sessions.size())
      return WinFailure{0x80070057, "The parameter is incorrect."};
    const SimSession& s = listed_.sessions[static_cast<size_t>(index)];
    if (s.get_failure) return *s.get_failure;
    return std::shared_ptr<AudioSession>(std::make_shared<SimAudioSession>(s));
  }

 private:
  SimSessions listed_;
};

class SimEndpoint final : public AudioEndpoint {
 public:
  SimEndpoint(std::shared_ptr<State> state, std::string id) : state_(std::move(state)), id_(std::move(id)) {}

  WinResult<std::string> id() const override {
    if (auto f = enter(state_, SimCall::endpoint_id, id_, "id", false)) return *f;
    return id_;
  }

  WinResult<std::string> friendly_name() const override {
    std::lock_guard<std::mutex> l(state_->devices_mutex);
    const auto* d = state_->find(id_);
    if (!d || !d->name) return gone();
    return *d->name;
  }

  WinResult<std::shared_ptr<AudioClient>> activate_client() override {
    if (auto f = enter(state_, SimCall::activate, id_, "activate")) return *f;
    std::lock_guard<std::mutex> l(state_->devices_mutex);
    const auto* d = state_->find(id_);
    if (!d) return gone();
    SimClientCore core;
    core.scope = id_;
    core.flow = d->flow;
    return new_client(state_, std::move(core));
  }

  WinResult<bool> muted() override {
    if (auto f = enter(state_, SimCall::muted, id_, "muted")) return *f;
    std::lock_guard<std::mutex> l(state_->devices_mutex);
    const auto* d = state_->find(id_);
    if (!d) return gone();
    return d->muted;
  }

  WinResult<std::unique_ptr<AudioSessionEnumerator>> sessions() override {
    std::lock_guard<std::mutex> l(state_->devices_mutex);
    if (!state_->find(id_)) return gone();
    auto it = state_->sessions.find(id_);
    // An endpoint for which no sessions were set has an empty list; that is not a failure.
    SimSessions listed = it == state_->sessions.end() ? SimSessions{} : it->second;
    if (listed.manager_failure) return *listed.manager_failure;
    return std::unique_ptr<AudioSessionEnumerator>(std::make_unique<SimSessionEnumerator>(std::move(listed)));
  }

 private:
  std::shared_ptr<State> state_;
  std::string id_;
};

class SimEnumerator final : public DeviceEnumerator {
 public:
  explicit SimEnumerator(std::shared_ptr<State> state) : state_(std::move(state)) {}

  WinResult<std::shared_ptr<AudioEndpoint>> default_endpoint(Flow flow, Role role) override {
    std::lock_guard<std::mutex> l(state_->devices_mutex);
    state_->note(flow == Flow::capture ? "default_endpoint capture" : "default_endpoint render", "");
    if (state_->default_failure) return *state_->default_failure;
    auto it = state_->defaults.find({flow, role});
    if (it == state_->defaults.end()) return gone();
    const auto* d = state_->find(it->second);
    // The flow is compared as well, because set_default takes any id without checking that it
    // exists or which way it goes.
    if (!d || d->flow != flow) return gone();
    return std::shared_ptr<AudioEndpoint>(std::make_shared<SimEndpoint>(state_, d->id));
  }

  WinResult<std::vector<std::shared_ptr<AudioEndpoint>>> active_endpoints(Flow flow) override {
    Nanos hang;
    {
      std::lock_guard<std::mutex> l(state_->devices_mutex);
      hang = state_->hang;
    }
    // Sleeps without the lock, so other threads can use the simulation during a slow enumeration.
    // The list is built afterwards and shows the endpoints present at that time.
    if (hang.count() > 0) state_->clock.sleep_for(hang);
    std::lock_guard<std::mutex> l(state_->devices_mutex);
    if (state_->enumeration_failure) return *state_->enumeration_failure;
    std::vector<std::shared_ptr<AudioEndpoint>> out;
    for (const auto& d : state_->devices)
      if (d.flow == flow) out.push_back(std::make_shared<SimEndpoint>(state_, d.id));
    return out;
  }

 private:
  std::shared_ptr<State> state_;
};

class SimLoopbackActivation final : public AudioActivation {
 public:
  SimLoopbackActivation(std::shared_ptr<State> state, SimLoopback how, Nanos completes_at)
      : state_(std::move(state)), how_(std::move(how)), completes_at_(completes_at) {}

  WinResult<ActivationResult> result() override {
    if (auto f = enter(state_, SimCall::activation_result, kProcessLoopbackPath, "activation_result")) return *f;
    using C = SimLoopback::Completion;
    // Completion is judged by the clock, not by whether the event was waited for, so asking too
    // early fails in the same way as an activation that never completes.
    if (how_.completion == C::never || state_->clock.instant() < completes_at_)
      return WinFailure{kIllegalMethodCall, "A method was called at an unexpected time."};
    if (how_.completion == C::result_fails) return how_.failure;
    ActivationResult r;
    // A failure can show at two levels: above, the call for the result itself fails; here the call
    // succeeds and the failure is carried inside the result. With no_client both succeed and the
    // client is null.
    if (how_.completion == C::failing) {
      r.activate_failure = how_.failure;
      return r;
    }
    if (how_.completion == C::no_client) return r;
    std::lock_guard<std::mutex> l(state_->devices_mutex);
    SimClientCore core;
    core.kind = SimClientCore::Kind::process_loopback;
    core.scope = kProcessLoopbackPath;
    core.flow = Flow::capture;
    r.client = new_client(state_, std::move(core));
    return r;
  }

 private:
  std::shared_ptr<State> state_;
  SimLoopback how_;
  Nanos completes_at_;
};

}  // namespace

SimAudio::SimAudio(Clock& clock) : state_(std::make_shared<State>(clock)) {}

void SimAudio::add_endpoint(Flow flow, std::string id, std::optional<std::string> name) {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  State::Device d{flow, id, std::move(name)};
  auto waiting = std::find_if(state_->pending.begin(), state_->pending.end(), [&](const State::Device& p) { return p.id == id; });
  if (waiting != state_->pending.end()) {
    d.mix = waiting->mix;
    d.muted = waiting->muted;
    d.sound = waiting->sound;
    d.rate_factor = waiting->rate_factor;
    d.padding = waiting->padding;
    d.buffer_frames = waiting->buffer_frames;
    state_->pending.erase(waiting);
  }
  state_->devices.push_back(std::move(d));
}

void SimAudio::remove_endpoint(const std::string& id) {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  // The endpoint goes at once, but clients already open on it live on, marked as vanished: their
  // next calls report the device as invalidated, and no further packet falls due for them.
  std::erase_if(state_->devices, [&](const State::Device& d) { return d.id == id; });
  std::erase_if(state_->defaults, [&](const auto& entry) { return entry.second == id; });
  for (const auto& weak : state_->clients)
    if (auto c = weak.lock())
      if (c->kind == SimClientCore::Kind::endpoint && c->scope == id) c->vanished = true;
}

void SimAudio::set_default(Flow flow, Role role, std::optional<std::string> id) {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  if (id)
    state_->defaults[{flow, role}] = std::move(*id);
  else
    state_->defaults.erase({flow, role});
}

void SimAudio::fail_create(std::optional<WinFailure> failure) {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  state_->create_failure = std::move(failure);
}

void SimAudio::fail_enumeration(std::optional<WinFailure> failure) {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  state_->enumeration_failure = std::move(failure);
}

void SimAudio::hang_enumeration(Nanos how_long) {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  state_->hang = how_long;
}

void SimAudio::set_mix_format(const std::string& id, WaveFormat format) {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  state_->device(id).mix = format;
}

void SimAudio::set_muted(const std::string& id, bool muted) {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  state_->device(id).muted = muted;
}

void SimAudio::set_sound(const std::string& id, SimTimeline timeline) {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  // step needs the stretches in order of their start. The sort is stable, so of two stretches with
  // the same start the one listed last is the one that plays.
  std::stable_sort(timeline.begin(), timeline.end(), [](const SimStretch& a, const SimStretch& b) { return a.from < b.from; });
  state_->device(id).sound = std::move(timeline);
}

void SimAudio::set_rate_factor(const std::string& id, double factor) {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  // Frame times are divided by the rate times this factor, so zero, a negative number or NaN is
  // replaced by 1.
  state_->device(id).rate_factor = factor > 0 ? factor : 1.0;
}

void SimAudio::set_padding(const std::string& id, std::optional<uint32_t> frames) {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  state_->device(id).padding = frames;
}

void SimAudio::set_buffer_frames(const std::string& id, std::optional<uint32_t> frames) {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  state_->device(id).buffer_frames = frames;
}

void SimAudio::set_process_loopback(SimLoopback loopback) {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  std::stable_sort(loopback.sound.begin(), loopback.sound.end(),
                   [](const SimStretch& a, const SimStretch& b) { return a.from < b.from; });
  state_->process_loopback = std::move(loopback);
}

void SimAudio::set_process_id(uint32_t pid) {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  state_->pid = pid;
}

void SimAudio::set_sessions(const std::string& id, SimSessions sessions) {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  state_->sessions[id] = std::move(sessions);
}

void SimAudio::fail_default_endpoint(std::optional<WinFailure> failure) {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  state_->default_failure = std::move(failure);
}

void SimAudio::fail(SimCall call, std::optional<WinFailure> failure, const std::string& scope) {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  // Failure and hang share one entry, and setting one keeps the other. Clearing the failure leaves
  // the entry in place, so for that scope it still takes precedence over an entry for the empty
  // scope.
  auto& f = state_->faults[{call, scope}];
  f.failure = std::move(failure);
}

void SimAudio::hang(SimCall call, Nanos how_long, const std::string& scope) {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  state_->faults[{call, scope}].hang = how_long;
}

void SimAudio::crash(SimCall call, bool on, const std::string& scope) {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  if (on)
    state_->crashes.insert({call, scope});
  else
    state_->crashes.erase({call, scope});
}

SimRecord SimAudio::record() const {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  return state_->record;
}

void SimAudio::clear_record() {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  // The number of living clients survives the reset, because their destructors will still count it
  // down and an unsigned count started from 0 would wrap.
  const uint32_t alive = state_->record.clients_alive;
  state_->record = {};
  state_->record.clients_alive = alive;
}

std::vector<SimWaiting> SimAudio::waiting() const {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  std::vector<SimWaiting> out;
  for (const auto& [event, wake] : state_->waiting) out.push_back({event, wake});
  return out;
}

void SimAudio::nudge_waiters() {
  std::vector<std::shared_ptr<SimEvent>> events;
  {
    std::lock_guard<std::mutex> l(state_->devices_mutex);
    for (const auto& w : state_->events)
      if (auto e = w.lock()) events.push_back(std::move(e));
  }
  // The events are gathered under the lock but nudged after it is released, as nudge takes each
  // event's own mutex, which comes first in the lock order.
  for (auto& e : events) e->nudge();
}

WinResult<std::unique_ptr<DeviceEnumerator>> SimAudio::create_enumerator() {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  state_->note("create_enumerator", "");
  if (state_->create_failure) return *state_->create_failure;
  return std::unique_ptr<DeviceEnumerator>(std::make_unique<SimEnumerator>(state_));
}

WinResult<std::shared_ptr<AudioEvent>> SimAudio::create_event() {
  if (auto f = enter(state_, SimCall::create_event, "", "create_event")) return *f;
  // Made before the lock is taken, since the constructor locks the same mutex to draw its serial
  // number.
  auto event = std::make_shared<SimEvent>(state_);
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  std::erase_if(state_->events, [](const auto& w) { return w.expired(); });
  state_->events.push_back(event);
  return std::shared_ptr<AudioEvent>(event);
}

WinResult<std::shared_ptr<AudioActivation>> SimAudio::activate_audio_interface(const std::string& device_path,
                                                                              std::span<const uint8_t> params,
                                                                              std::shared_ptr<AudioEvent> completed) {
  SimLoopback how;
  {
    std::lock_guard<std::mutex> l(state_->devices_mutex);
    state_->record.activations.push_back({device_path, std::vector<uint8_t>(params.begin(), params.end())});
    // The way of completing is fixed at this moment, before any scripted hang. The sound and rate
    // factor of the resulting client are read from the state later, so they follow newer settings.
    how = state_->process_loopback;
  }
  if (auto f = enter(state_, SimCall::activate_interface, device_path, "activate_interface")) return *f;
  using C = SimLoopback::Completion;
  if (device_path != kProcessLoopbackPath) return WinFailure{0x80070002, "The system cannot find the file specified."};
  if (how.completion == C::refused) return how.failure;
  const Nanos now = state_->clock.instant();
  Nanos completes_at = how.completion == C::late ? now + how.delay : now;
  auto activation = std::make_shared<SimLoopbackActivation>(state_, how, completes_at);
  // A late completion gives the event a future moment, so a wait ends then without a thread to set
  // it. An event of another kind cannot hold such a moment and is set at once. With never, the
  // event is left alone.
  if (how.completion != C::never && completed) {
    auto sim_event = std::dynamic_pointer_cast<SimEvent>(completed);
    if (how.completion == C::late && sim_event)
      sim_event->set_at(completes_at);
    else
      (void)completed->set();
  }
  return std::shared_ptr<AudioActivation>(activation);
}

uint32_t SimAudio::current_process_id() const {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  return state_->pid;
}

}  // namespace vesk::platform
