// Which programs can play sound on the default output, which play now, and which hold a
// microphone open, read from the Windows audio sessions and folded into the sorted source
// list that `list_sources` answers. Called on whatever thread asks; it takes no lock of the
// capture engine and may run beside a recording.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/ports.h"
#include "capture/result_records.h"
#include "common/result.h"

namespace vesk::capture {

// How a known program's microphone use counts: an open microphone alone (meeting programs
// and browsers), or only while the program also plays on the default output (chat programs).
enum class MicRule : uint8_t { open_is_enough = 0, needs_playing = 1 };

struct KnownApp {
  std::string_view display_name;
  MicRule rule;
};

// The program's row in the table of eleven known meeting and chat programs, matched after
// Unicode lower-casing of the executable name.
std::optional<KnownApp> known_meeting_app(std::string_view executable);
std::optional<std::string> meeting_app_name(std::string_view executable);
// The display name of a known program, the executable name itself otherwise.
std::string source_name(std::string_view executable);

// One session on the default output.
struct SessionEntry {
  std::string executable;
  uint32_t pid = 0;
  bool active = false;
};

// A program with an active session on a microphone.
struct MicUser {
  uint32_t pid = 0;
  std::string executable;
};

// The sources of the entries and microphone users, grouped by (meetingApp, source name) and
// sorted: in a call first, then meeting programs, then by lower-cased name in byte order.
std::vector<MeetingSource> build_meeting_sources(std::vector<SessionEntry> entries, const std::vector<MicUser>& mic_users);

// The executable file name (the image path after its last backslash), or none when the
// process cannot be read.
std::optional<std::string> process_image_name(const CapturePorts& ports, uint32_t pid);

struct AudioSessions {
  std::vector<MeetingSource> sources;
  std::vector<std::string> mic_names;  // source names of the microphone users, byte-sorted, unique
};

// Both lists empty when there is no output device; the failure text of the default output's
// path otherwise.
Result<AudioSessions> list_audio_sessions(const CapturePorts& ports);
// The work of `list_sources`.
Result<std::vector<MeetingSource>> list_meeting_sources(const CapturePorts& ports);

}  // namespace vesk::capture
