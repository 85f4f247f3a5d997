/*
 * Turns the capture commands' records into ordered JSON, one writer per record. The list writers
 * call the single-record writer for each element in vector order, neither sorting nor filtering,
 * so an entry has the same keys alone or in a list.
 */
#include "capture/result_records.h"

namespace vesk::capture {
namespace {

// Only an absent optional becomes null; a present but empty string stays "".
ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

ordered_json entries_json(const std::vector<DeviceEntry>& entries) {
  ordered_json out = ordered_json::array();
  for (const auto& e : entries) out.push_back(device_entry_json(e));
  return out;
}

}  // namespace

ordered_json meeting_source_json(const MeetingSource& source) {
  // Keys keep the order they are inserted in, so reordering these assignments reorders the output.
  ordered_json out = ordered_json::object();
  out["id"] = source.id;
  out["name"] = source.name;
  out["meetingApp"] = source.meeting_app;
  out["active"] = source.active;
  out["inCall"] = source.in_call;
  out["micOpen"] = source.mic_open;
  return out;
}

ordered_json meeting_sources_json(const std::vector<MeetingSource>& sources) {
  ordered_json out = ordered_json::array();
  for (const auto& s : sources) out.push_back(meeting_source_json(s));
  return out;
}

ordered_json device_entry_json(const DeviceEntry& entry) {
  ordered_json out = ordered_json::object();
  out["uid"] = entry.uid;
  out["name"] = entry.name;
  return out;
}

ordered_json device_lists_json(const DeviceLists& lists) {
  // The defaults are copied as given, without checking that they appear in either list.
  ordered_json out = ordered_json::object();
  out["inputs"] = entries_json(lists.inputs);
  out["outputs"] = entries_json(lists.outputs);
  out["defaultInput"] = text_or_null(lists.default_input);
  out["defaultOutput"] = text_or_null(lists.default_output);
  return out;
}

}  // namespace vesk::capture
