// The start payload's reader: the object and array forms, what absence and null mean, and the
// failures, which name the key and the kind found but never the value.
#include "capture/start_request.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::capture {
namespace {

// Runs start payloads, written as JSON text, through the start request reader and compares one
// line of text per payload. `read` parses a payload, hands it to the reader and flattens the
// result, or its failure, into that line, with `shown` printing the optional texts. The table
// holds payloads beside the lines they must give, so a new case is one more row. No state passes
// from row to row, so their order is free.
std::string shown(const std::optional<std::string>& t) { return t ? "\"" + *t + "\"" : "-"; }

// One line per outcome: the six fields, or the failure.
std::string read(const std::string& payload) {
  // The payload must be valid JSON, since parsing comes before the reader; the failures tested
  // here are of kind and length, not of syntax.
  auto r = read_start_request(json::parse(payload));
  if (!r) return "error " + r.error();
  // Absent texts print as a bare dash and present ones in quotes, so a null `micUid` gives
  // `micUid=-` while an empty one gives `micUid=""`.
  return "id=" + shown(r->meeting_id) + " source=" + shown(r->source_id) + " mic=" + (r->microphone ? "1" : "0") +
         " sys=" + (r->system ? "1" : "0") + " micUid=" + shown(r->mic_uid) + " outputUid=" + shown(r->output_uid);
}

// The two forms treat absence differently: `{}` reads with both halves on, while `[null,null]`
// fails with length 2. Array slots run meetingId, sourceId, microphone, system, micUid, outputUid,
// so "on" in the third slot is reported under `microphone`.
TEST(StartRequest, ReadsEachFormAndRefusesWhatItCannotRead) {
  struct Row {
    const char* what;
    const char* payload;
    const char* expected;
  };
  const Row rows[] = {
      {"an empty object: no id, no source, both halves, default devices", "{}",
       "id=- source=- mic=1 sys=1 micUid=- outputUid=-"},
      {"both channels off still reads", R"({"microphone":false,"system":false})",
       "id=- source=- mic=0 sys=0 micUid=- outputUid=-"},
      {"a null micUid is no value", R"({"micUid":null})", "id=- source=- mic=1 sys=1 micUid=- outputUid=-"},
      {"an empty micUid stays an empty text", R"({"micUid":""})", "id=- source=- mic=1 sys=1 micUid=\"\" outputUid=-"},
      {"every key, in any order", R"({"outputUid":"o","micUid":"m","system":false,"sourceId":"1234","meetingId":"Sync"})",
       "id=\"Sync\" source=\"1234\" mic=1 sys=0 micUid=\"m\" outputUid=\"o\""},
      {"null texts are absent", R"({"meetingId":null,"sourceId":null,"outputUid":null})",
       "id=- source=- mic=1 sys=1 micUid=- outputUid=-"},
      {"an unknown key with any value is ignored", R"({"other":[1,{"x":2}],"MeetingId":5})",
       "id=- source=- mic=1 sys=1 micUid=- outputUid=-"},
      {"a null boolean is a wrong type", R"({"microphone":null})",
       "error `microphone`: invalid type: null, expected a boolean"},
      {"a numeric meeting id is a wrong type and is not echoed", R"({"meetingId":4711})",
       "error `meetingId`: invalid type: integer, expected a string"},
      {"a boolean as text", R"({"outputUid":true})", "error `outputUid`: invalid type: boolean, expected a string"},
      {"a text as boolean", R"({"system":"yes"})", "error `system`: invalid type: string, expected a boolean"},
      {"a string payload", R"("start")", "error invalid type: string, expected struct StartRequest"},
      {"a null payload", "null", "error invalid type: null, expected struct StartRequest"},
      {"a number payload", "3.5", "error invalid type: floating point, expected struct StartRequest"},
      {"six values by position", R"(["Sync","+42",false,true,"m",null])",
       "id=\"Sync\" source=\"+42\" mic=0 sys=1 micUid=\"m\" outputUid=-"},
      {"five values", R"(["Sync",null,true,true,"m"])",
       "error invalid length 5, expected struct StartRequest with 6 elements"},
      {"two values: the booleans would default, the ids are still required", R"([null,null])",
       "error invalid length 2, expected struct StartRequest with 6 elements"},
      {"an empty array", "[]", "error invalid length 0, expected struct StartRequest with 6 elements"},
      {"seven values", R"([null,null,true,true,null,null,null])",
       "error invalid length 7, expected fewer elements in array"},
      {"a wrong type by position names its key", R"([null,null,"on",true,null,null])",
       "error `microphone`: invalid type: string, expected a boolean"},
      {"a null boolean by position", R"([null,null,true,null,null,null])",
       "error `system`: invalid type: null, expected a boolean"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and `what` names the row that failed.
  for (const Row& row : rows) EXPECT_EQ(read(row.payload), row.expected) << row.what;
}

}  // namespace
}  // namespace vesk::capture
