// A machine's audio sessions for the source list and what-is-playing tests: a default output
// ("speakers") and two microphones, each with the sessions a row gives it, and the image paths
// of the processes by id. This program runs as process 7.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "capture/ports.h"
#include "capture/result_records.h"
#include "platform/audio/sim_audio.h"
#include "platform/system/sim_processes.h"

namespace vesk::capture::testing {

inline constexpr uint32_t kOwnPid = 7;

struct SessionScene {
  FakeClock clock{std::chrono::hours(24 * 365 * 20)};
  std::shared_ptr<platform::SimAudio> audio = std::make_shared<platform::SimAudio>(clock);
  std::shared_ptr<platform::SimProcesses> processes = std::make_shared<platform::SimProcesses>();
  platform::SimSessions output;
  std::map<std::string, platform::SimSessions> mics;

  SessionScene() {
    using platform::Flow;
    using platform::Role;
    audio->add_endpoint(Flow::render, "speakers", "Speakers");
    audio->set_default(Flow::render, Role::console, "speakers");
    audio->add_endpoint(Flow::capture, "mic-1", "Microphone");
    audio->add_endpoint(Flow::capture, "mic-2", "Headset");
    audio->set_process_id(kOwnPid);
  }

  // A running program: its image lives at C:\Programs\{executable}.
  void program(uint32_t pid, const std::string& executable) {
    processes->set_image_path(pid, "C:\\Programs\\" + executable);
  }
  platform::SimSession& session(platform::SimSessions& on, uint32_t pid, bool active) {
    on.sessions.push_back({pid, active ? platform::SessionState::active : platform::SessionState::inactive});
    return on.sessions.back();
  }
  platform::SimSession& plays(uint32_t pid, bool active = true) { return session(output, pid, active); }
  platform::SimSession& on_mic(uint32_t pid, bool active = true, const std::string& mic = "mic-1") {
    return session(mics[mic], pid, active);
  }

  CapturePorts ports() {
    audio->set_sessions("speakers", output);
    for (const auto& [id, sessions] : mics) audio->set_sessions(id, sessions);
    return {audio, nullptr, &clock, "vesk", processes};
  }
};

// "102 Chrome meetingApp active inCall micOpen", each flag only when it is true.
inline std::vector<std::string> described(const std::vector<MeetingSource>& sources) {
  std::vector<std::string> out;
  for (const auto& s : sources)
    out.push_back(s.id + " " + s.name + (s.meeting_app ? " meetingApp" : "") + (s.active ? " active" : "") +
                  (s.in_call ? " inCall" : "") + (s.mic_open ? " micOpen" : ""));
  return out;
}

}  // namespace vesk::capture::testing
