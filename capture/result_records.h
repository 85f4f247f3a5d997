// The small answer records of the capture commands: the meeting sources of `list_sources`
// and the device lists of `list_devices`. Each has one writer, which puts its keys in the
// order the pages read them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace vesk::capture {

// A program whose sound can be recorded, as the audio sessions show it.
struct MeetingSource {
  std::string id;  // a process id in decimal
  std::string name;
  bool meeting_app = false;
  bool active = false;
  bool in_call = false;
  bool mic_open = false;

  bool operator==(const MeetingSource&) const = default;
};

struct DeviceEntry {
  std::string uid;
  std::string name;
};

struct DeviceLists {
  std::vector<DeviceEntry> inputs;
  std::vector<DeviceEntry> outputs;
  std::optional<std::string> default_input;
  std::optional<std::string> default_output;
};

// {"id", "name", "meetingApp", "active", "inCall", "micOpen"}.
ordered_json meeting_source_json(const MeetingSource& source);
// An array of them, `[]` when there are none.
ordered_json meeting_sources_json(const std::vector<MeetingSource>& sources);
// {"uid", "name"}.
ordered_json device_entry_json(const DeviceEntry& entry);
// {"inputs", "outputs", "defaultInput", "defaultOutput"}; a missing default is null.
ordered_json device_lists_json(const DeviceLists& lists);

}  // namespace vesk::capture
