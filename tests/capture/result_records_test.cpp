// The answer records of `list_sources` and `list_devices`, byte for byte.
#include "capture/result_records.h"

#include <gtest/gtest.h>

namespace vesk::capture {
namespace {

// Each record is compared as dumped text, so a key that moved, vanished or changed its spelling
// fails here, which a comparison of parsed objects would partly miss.
TEST(ResultRecords, WriteTheirKeysInOrder) {
  const MeetingSource zoom{"4242", "Zoom", true, false, false, true};
  EXPECT_EQ(meeting_source_json(zoom).dump(),
            R"({"id":"4242","name":"Zoom","meetingApp":true,"active":false,"inCall":false,"micOpen":true})");
  EXPECT_EQ(meeting_sources_json({}).dump(), "[]");
  EXPECT_EQ(meeting_sources_json({zoom, {"7", "b\xC3\xA9.exe", false, true, false, false}}).dump(),
            R"([{"id":"4242","name":"Zoom","meetingApp":true,"active":false,"inCall":false,"micOpen":true},)"
            R"({"id":"7","name":"bé.exe","meetingApp":false,"active":true,"inCall":false,"micOpen":false}])");

  // The name ends in a bracket followed by a quote, which would close a plain raw string, hence
  // the j delimiter.
  EXPECT_EQ(device_entry_json({"{0.0.1.00000000}.{a}", "Microphone (USB)"}).dump(),
            R"j({"uid":"{0.0.1.00000000}.{a}","name":"Microphone (USB)"})j");
  EXPECT_EQ(device_lists_json({}).dump(), R"({"inputs":[],"outputs":[],"defaultInput":null,"defaultOutput":null})");
  const DeviceLists lists{{{"in-1", "Microphone"}, {"in-2", "Headset"}}, {{"out-1", "Speakers"}}, "in-2", "out-1"};
  EXPECT_EQ(device_lists_json(lists).dump(),
            R"({"inputs":[{"uid":"in-1","name":"Microphone"},{"uid":"in-2","name":"Headset"}],)"
            R"("outputs":[{"uid":"out-1","name":"Speakers"}],"defaultInput":"in-2","defaultOutput":"out-1"})");
  // Each side stands alone: no outputs gives an empty list and a null default, while the inputs
  // keep theirs.
  const DeviceLists half{{{"in-1", "Microphone"}}, {}, "in-1", std::nullopt};
  EXPECT_EQ(device_lists_json(half).dump(),
            R"({"inputs":[{"uid":"in-1","name":"Microphone"}],"outputs":[],"defaultInput":"in-1","defaultOutput":null})");
}

}  // namespace
}  // namespace vesk::capture
