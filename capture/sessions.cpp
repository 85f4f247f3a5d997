#include "capture/sessions.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "common/unicode.h"

namespace vesk::capture {
namespace {

using platform::AudioSessionEnumerator;
using platform::Flow;
using platform::Role;
using platform::SessionState;

struct KnownRow {
  std::string_view executable;
  KnownApp app;
};

constexpr std::array<KnownRow, 11> kKnownApps = {{
    {"zoom.exe", {"Zoom", MicRule::open_is_enough}},
    {"ms-teams.exe", {"Microsoft Teams", MicRule::open_is_enough}},
    {"teams.exe", {"Microsoft Teams", MicRule::open_is_enough}},
    {"webexmta.exe", {"Webex", MicRule::open_is_enough}},
    {"chrome.exe", {"Chrome", MicRule::open_is_enough}},
    {"msedge.exe", {"Edge", MicRule::open_is_enough}},
    {"firefox.exe", {"Firefox", MicRule::open_is_enough}},
    {"discord.exe", {"Discord", MicRule::needs_playing}},
    {"slack.exe", {"Slack", MicRule::needs_playing}},
    {"whatsapp.exe", {"WhatsApp", MicRule::needs_playing}},
    {"telegram.exe", {"Telegram", MicRule::needs_playing}},
}};

// Reads session `index` of a listing: none when it cannot be got, offers no process id, or
// belongs to no program, to this program, or to a program whose name cannot be read. A state
// that cannot be read counts as not active.
std::optional<SessionEntry> read_session(const CapturePorts& ports, AudioSessionEnumerator& sessions, int32_t index,
                                         uint32_t own_pid) {
  auto session = sessions.session(index);
  if (!session || !session.value()) return std::nullopt;
  auto pid = session.value()->process_id();
  if (!pid || *pid == 0 || *pid == own_pid) return std::nullopt;
  auto name = process_image_name(ports, *pid);
  if (!name || name->empty()) return std::nullopt;
  auto state = session.value()->state();
  return SessionEntry{std::move(*name), *pid, state && *state == SessionState::active};
}

int32_t session_count(AudioSessionEnumerator& sessions) {
  auto count = sessions.count();
  return count ? std::max<int32_t>(*count, 0) : 0;
}

// The programs with an active session on some active microphone, the first session of a
// process id kept. Nothing that fails here is reported: a device or session that cannot be
// read is left out, and so is everything when the microphones cannot be listed.
std::vector<MicUser> microphone_users(const CapturePorts& ports, uint32_t own_pid) {
  std::vector<MicUser> users;
  auto enumerator = ports.audio->create_enumerator();
  if (!enumerator || !enumerator.value()) return users;
  auto devices = enumerator.value()->active_endpoints(Flow::capture);
  if (!devices) return users;
  for (const auto& device : *devices) {
    if (!device) continue;
    auto sessions = device->sessions();
    if (!sessions || !sessions.value()) continue;
    const int32_t n = session_count(*sessions.value());
    for (int32_t i = 0; i < n; ++i) {
      auto entry = read_session(ports, *sessions.value(), i, own_pid);
      if (!entry || !entry->active) continue;
      const bool listed = std::any_of(users.begin(), users.end(), [&](const MicUser& u) { return u.pid == entry->pid; });
      if (!listed) users.push_back({entry->pid, std::move(entry->executable)});
    }
  }
  return users;
}

std::string failure_text(const platform::WinFailure& failure) { return platform::win_failure_text(failure); }

}  // namespace

std::optional<KnownApp> known_meeting_app(std::string_view executable) {
  // Full Unicode lower-casing, not ASCII folding. For this table, whose rows are ASCII, only
  // A–Z and U+212A KELVIN SIGN (which lower-cases to "k") can become one of the row's
  // letters; every other character that lower-cases lands outside ASCII and matches nothing.
  const std::string lower = lower_case(executable);
  for (const auto& row : kKnownApps)
    if (lower == row.executable) return row.app;
  return std::nullopt;
}

std::optional<std::string> meeting_app_name(std::string_view executable) {
  auto known = known_meeting_app(executable);
  if (!known) return std::nullopt;
  return std::string(known->display_name);
}

std::string source_name(std::string_view executable) {
  auto known = known_meeting_app(executable);
  return std::string(known ? known->display_name : executable);
}

std::vector<MeetingSource> build_meeting_sources(std::vector<SessionEntry> entries, const std::vector<MicUser>& mic_users) {
  auto has_pid = [](const auto& list, uint32_t pid) {
    return std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.pid == pid; });
  };
  // Known programs that hold a microphone without playing anywhere still show, as inactive.
  for (const auto& user : mic_users)
    if (!has_pid(entries, user.pid) && known_meeting_app(user.executable))
      entries.push_back({user.executable, user.pid, false});

  std::vector<MeetingSource> sources;
  std::map<std::pair<bool, std::string>, size_t> group_of;
  for (const auto& entry : entries) {
    const auto known = known_meeting_app(entry.executable);
    const bool meeting_app = known.has_value();
    std::string name = known ? std::string(known->display_name) : entry.executable;
    const bool mic_term =
        known && has_pid(mic_users, entry.pid) && (known->rule == MicRule::open_is_enough || entry.active);

    auto [at, fresh] = group_of.try_emplace({meeting_app, name}, sources.size());
    if (fresh) sources.push_back({std::to_string(entry.pid), std::move(name), meeting_app, false, false, false});
    MeetingSource& source = sources[at->second];
    // The source shows the process that plays, when one does.
    if (entry.active && !source.active) source.id = std::to_string(entry.pid);
    source.active |= entry.active;
    source.in_call |= meeting_app && entry.active;
    source.mic_open |= mic_term;
  }

  // The names are lower-cased by the same full Unicode rules before their bytes are compared.
  // A letter outside ASCII becomes its own lower form (É → é, İ → i and a combining dot, Σ at
  // a word's end → ς, U+212A → k), and what is not ASCII stays UTF-8 of lead bytes above every
  // ASCII byte: at the first character where two names differ, the non-ASCII one sorts last.
  std::vector<std::pair<std::string, MeetingSource>> keyed;
  keyed.reserve(sources.size());
  for (auto& s : sources) keyed.emplace_back(lower_case(s.name), std::move(s));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.in_call != b.second.in_call) return a.second.in_call;
    if (a.second.meeting_app != b.second.meeting_app) return a.second.meeting_app;
    return a.first < b.first;
  });
  std::vector<MeetingSource> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.second));
  return out;
}

std::optional<std::string> process_image_name(const CapturePorts& ports, uint32_t pid) {
  if (!ports.processes) return std::nullopt;
  auto units = ports.processes->full_image_path(pid, platform::kImagePathUnits);
  if (!units) return std::nullopt;
  std::string path = utf8_from_utf16(*units);
  const size_t slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Result<AudioSessions> list_audio_sessions(const CapturePorts& ports) {
  AudioSessions out;
  if (!ports.audio) return out;
  auto enumerator = ports.audio->create_enumerator();
  if (!enumerator) return fail(failure_text(enumerator.failure()));
  if (!enumerator.value()) return fail(failure_text(platform::no_object()));
  auto output = enumerator.value()->default_endpoint(Flow::render, Role::console);
  if (!output) {
    if (output.failure().code == platform::kElementNotFound) return out;
    return fail(failure_text(output.failure()));
  }
  if (!output.value()) return fail(failure_text(platform::no_object()));
  auto sessions = output.value()->sessions();
  if (!sessions) return fail(failure_text(sessions.failure()));
  if (!sessions.value()) return fail(failure_text(platform::no_object()));

  const uint32_t own_pid = ports.audio->current_process_id();
  std::vector<SessionEntry> entries;
  const int32_t n = session_count(*sessions.value());
  for (int32_t i = 0; i < n; ++i) {
    auto entry = read_session(ports, *sessions.value(), i, own_pid);
    if (entry && (entry->active || known_meeting_app(entry->executable))) entries.push_back(std::move(*entry));
  }

  const auto users = microphone_users(ports, own_pid);
  out.sources = build_meeting_sources(std::move(entries), users);
  for (const auto& user : users) out.mic_names.push_back(source_name(user.executable));
  std::sort(out.mic_names.begin(), out.mic_names.end());
  out.mic_names.erase(std::unique(out.mic_names.begin(), out.mic_names.end()), out.mic_names.end());
  return out;
}

Result<std::vector<MeetingSource>> list_meeting_sources(const CapturePorts& ports) {
  auto sessions = list_audio_sessions(ports);
  if (!sessions) return std::move(sessions).take_error();
  return std::move(sessions.value().sources);
}

}  // namespace vesk::capture
