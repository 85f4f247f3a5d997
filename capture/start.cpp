#include "capture/start.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "capture/clocks.h"
#include "capture/closing_files.h"
#include "capture/half_threads.h"
#include "capture/recording_checks.h"
#include "capture/mixer.h"
#include "capture/path_text.h"
#include "capture/ports.h"
#include "capture/shared_mixer.h"
#include "capture/state.h"

namespace vesk::capture {
namespace {

// The first capture of the run is number 1.
std::atomic<uint64_t> next_serial{1};

bool is_control(std::string_view id, size_t i) {
  const auto b = static_cast<unsigned char>(id[i]);
  if (b < 0x20 || b == 0x7F) return true;
  // U+0080 … U+009F, the second set of control characters, as UTF-8.
  return b == 0xC2 && i + 1 < id.size() && static_cast<unsigned char>(id[i + 1]) <= 0x9F &&
         static_cast<unsigned char>(id[i + 1]) >= 0x80;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// Windows opens a device, not a file, for these names, with any extension after them.
bool is_device_name(std::string_view id) {
  const std::string stem = ascii_upper(id.substr(0, id.find('.')));
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(kPlain.begin(), kPlain.end(), stem) != kPlain.end()) return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
         stem[3] <= '9';
}

bool names_one_file(std::string_view id) {
  if (id == "." || id == "..") return false;
  for (size_t i = 0; i < id.size(); ++i) {
    if (std::string_view("/\\:*?\"<>|").find(id[i]) != std::string_view::npos) return false;
    if (is_control(id, i)) return false;
  }
  return !is_device_name(id);
}

std::optional<std::string> device_id(const std::optional<std::string>& id) {
  if (!id || id->empty()) return std::nullopt;
  return id;
}

// Whether a stop is still finishing this file. Until its last pages are flushed such a file
// can hold nothing yet, so its size says nothing about whether it has audio.
bool is_closing(const std::filesystem::path& path) {
  const std::string text = path_text(path);
  const auto closing = closing_files().copy();
  return std::find(closing.begin(), closing.end(), text) != closing.end();
}

// A start that failed after making its file left the two header pages and nothing else; a
// later start of the same name takes their place. A file with any audio in it stays.
void clear_header_only_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size <= kHeaderOnlyBytes) std::filesystem::remove(path, ec);
}

std::optional<std::string> program_path(const shell::App& app) {
  std::string path = path_text(app.executable());
  if (path.empty()) return std::nullopt;
  return path;
}

Result<std::unique_ptr<MixerTrack>, CaptureError> make_track(shell::App& app, const StartRequest& request,
                                                            const std::optional<PieceTarget>& target, Clock& clock) {
  if (target) {
    auto piece = new_piece_track(target->folder, target->next_index, clock);
    if (!piece) return CaptureError::failed(piece.error());
    return std::move(*piece);
  }
  auto folder = recordings_dir(app);
  if (!folder) return CaptureError::failed(folder.error());
  auto name = meeting_file_name(request.meeting_id, unix_millis(clock));
  if (!name) return CaptureError::failed(name.error());
  const auto path = *folder / path_from_text(*name);
  // The state lock is held, and a stop puts its file on the list before it lets the state go,
  // so a file being finished is always seen here.
  if (is_closing(path)) return CaptureError::failed(kStillClosing);
  clear_header_only_file(path);
  auto track = new_meeting_track(path);
  if (!track) return CaptureError::failed(track.error());
  (*track)->clock = &clock;
  return std::move(*track);
}

}  // namespace

ordered_json capture_started_json(const CaptureStarted& s) {
  ordered_json o = ordered_json::object();
  o["path"] = s.path;
  o["devices"] = serialize_device_fallback(s.devices);
  o["microphone"] = s.microphone;
  o["system"] = s.system;
  return o;
}

Result<std::string> meeting_file_name(const std::optional<std::string>& meeting_id, uint64_t unix_ms) {
  // An empty id would make ".ogg", which has no extension and so is no recording.
  if (!meeting_id || meeting_id->empty()) return std::to_string(unix_ms) + ".ogg";
  if (!names_one_file(*meeting_id)) return fail(kBadMeetingId);
  return *meeting_id + ".ogg";
}

Result<CaptureStarted, CaptureError> start_capture(shell::App& app, const StartRequest& request,
                                                   const std::optional<PieceTarget>& target) {
  auto locked = app.state<CaptureState>().running.lock();
  if (!locked) return CaptureError::failed(kStatePoisoned);
  std::optional<RunningCapture>& slot = **locked;
  if (slot) return CaptureError::failed(kAlreadyOpen);
  if (is_installing_update(app)) return CaptureError::failed(kInstallingUpdate);
  if (!request.microphone && !request.system)
    return CaptureError{CaptureError::Kind::nothing_to_record, kNothingToRecord};

  const CapturePorts ports = app.state<CapturePorts>();
  Clock& clock = *ports.clock;
  auto made = make_track(app, request, target, clock);
  if (!made) return std::move(made).take_error();
  const std::string path = path_text((*made)->path);
  SharedMixer track = share_mixer(std::move(*made));
  auto events = std::make_shared<MachineEvents>();

  const std::optional<std::string> mic_uid = device_id(request.mic_uid);
  const std::optional<std::string> output_uid = device_id(request.output_uid);
  auto halves = start_halves(ports, program_path(app), track,
                             {request.source_id, request.microphone, request.system, mic_uid, output_uid, events});
  if (!halves) return std::move(halves).take_error();

  RunningCapture c;
  c.time = &clock;
  c.ports = ports;
  // The clocks start once the halves are up: their opening is no recorded time.
  const Nanos opened = clock.instant();
  c.opened_at = opened;
  c.running_since = opened;
  c.progress_at = c.mic_advanced_at = c.sys_advanced_at = opened;
  c.request = {request.source_id, mic_uid, output_uid, request.microphone, request.system};
  c.open_mic_uid = mic_uid;
  c.open_output_uid = output_uid;
  c.serial = next_serial.fetch_add(1, std::memory_order_seq_cst);
  c.clock = wall_clock_stamp(clock, clock.instant());
  c.meeting_id = request.meeting_id;
  c.started_at = unix_millis(clock);
  c.path = path;
  c.source = request.source_id.value_or("system");
  c.devices = halves->devices;
  c.playing = std::make_shared<PlayingRecord>();
  c.old_probes = app.state<CaptureState>().old_probes;
  c.split = target.has_value();
  c.mic_on = halves->mic_up;
  c.sys_on = halves->system_up;
  c.halves.emplace(std::move(halves->halves));
  c.track = std::move(track);
  c.machine_events = std::move(events);
  slot.emplace(std::move(c));
  return CaptureStarted{path, halves->devices, halves->mic_up, halves->system_up};
}

}  // namespace vesk::capture
