// The transfer records: requests as the shell hands them over, answer bodies as the server
// sends them, and the records written back to the pages.
#include "transfer/records.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/shell/args.h"

namespace vesk::transfer {
namespace {

// Holds the transfer readers and writers to exact texts, since the wording of an error and the
// order of keys are part of what is checked. Requests arrive as parsed JSON values and go through
// the request readers, directly or through the shell's argument wrapper; answer bodies arrive as
// raw text, so their errors also carry a line and column. Tables of rows cover the accepted and
// refused forms, and separate checks look at the fields that were filled. The upload cases start
// from this smallest valid request, which the two helpers below copy and alter.
const json kSix = {{"apiBase", "https://a.test"}, {"token", "t"},  {"recordingId", "r"},
                   {"path", "/p.ogg"},            {"client", "c"}, {"interruptions", 3}};

// Works on a copy, so rows can't affect one another; an existing key is replaced and a new one is
// added.
json six_with(const char* key, json value) {
  json req = kSix;
  req[key] = std::move(value);
  return req;
}
// Leaving a key out is a different case from setting it to null: `singleFile` may be absent but
// not null, while `mime` may be either.
json six_without(const char* key) {
  json req = kSix;
  req.erase(key);
  return req;
}

TEST(UploadRequestReader, ReadsOrNamesTheFirstFault) {
  struct Row {
    const char* what;
    json req;
    std::string error;  // "" when it reads
    // An empty function means the row has nothing more to check than that it reads; the loop tests
    // for that before calling it.
    std::function<void(const UploadRequest&)> check = {};
  };
  // The array form goes by position, in the order the record declares its fields. These nine
  // values end at `client`, the last required one, so the two fields after it take their defaults.
  const json nine = json::array({"https://a.test", "t", "r", "/p.ogg", nullptr, nullptr, 3, nullptr, "c"});
  json eight = nine, twelve = nine;
  // Dropping index 8 removes `client`, which has no default, so the reader stops at length 8. The
  // twelve values fill all 11 fields and leave one over, which is refused as well.
  eight.erase(8);
  for (json extra : {json("en"), json(false), json(1)}) twelve.push_back(extra);
  // Integer fields take no floating-point value, not even a whole one such as 2.0, while a float
  // field takes the integer 90. 9223372036854775808 is 2^63, one past the largest i64, so it is an
  // invalid value rather than an invalid type. Where two keys are wrong, the message tells which
  // was met first: `apiBase` holds 1 and `token` holds 2, and the error names 1.
  const Row rows[] = {
      {"the six required keys only", kSix, "",
       [](const UploadRequest& r) {
         EXPECT_EQ(r.api_base, "https://a.test");
         EXPECT_EQ(r.interruptions, 3);
         EXPECT_FALSE(r.duration_sec || r.wall_clock_sec || r.mime || r.lang);
         EXPECT_FALSE(r.single_file);
       }},
      {"the empty object names the first declared key", json::object(), "missing field `apiBase`"},
      {"only client missing", six_without("client"), "missing field `client`"},
      {"interruptions 2", six_with("interruptions", 2), "", [](auto& r) { EXPECT_EQ(r.interruptions, 2); }},
      {"interruptions 2.5", six_with("interruptions", 2.5), "invalid type: floating point `2.5`, expected i64"},
      {"interruptions 2.0", six_with("interruptions", 2.0), "invalid type: floating point `2.0`, expected i64"},
      {"interruptions past the signed range", six_with("interruptions", json::parse("9223372036854775808")),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"a negative count of interruptions", six_with("interruptions", -3), "",
       [](auto& r) { EXPECT_EQ(r.interruptions, -3); }},
      {"durationSec 90 is a float", six_with("durationSec", 90), "",
       [](auto& r) { EXPECT_EQ(r.duration_sec, std::optional<double>(90.0)); }},
      {"singleFile null", six_with("singleFile", nullptr), "invalid type: null, expected a boolean"},
      {"singleFile true", six_with("singleFile", true), "", [](auto& r) { EXPECT_TRUE(r.single_file); }},
      {"mime null", six_with("mime", nullptr), "", [](auto& r) { EXPECT_FALSE(r.mime); }},
      {"mime given", six_with("mime", "audio/ogg"), "", [](auto& r) { EXPECT_EQ(r.mime, "audio/ogg"); }},
      {"unknown keys, nested ones too, are skipped",
       six_with("zz", json::parse(R"({"apiBase": 1, "deep": [null, {"x": []}]})")), ""},
      {"token and apiBase both numbers: apiBase comes first in byte order",
       json::parse(R"({"token": 2, "apiBase": 1, "recordingId": "r"})"), "invalid type: integer `1`, expected a string"},
      {"a text where a number goes", six_with("interruptions", "three"),
       "invalid type: string \"three\", expected i64"},
      {"a list where a text goes", six_with("client", json::array()), "invalid type: sequence, expected a string"},
      {"not a record", json("x"), "invalid type: string \"x\", expected struct UploadRequest"},
      {"a number", json(4), "invalid type: integer `4`, expected struct UploadRequest"},
      {"an array of 9 values", nine, "",
       [](auto& r) {
         EXPECT_EQ(r.client, "c");
         EXPECT_FALSE(r.lang);
         EXPECT_FALSE(r.single_file);
       }},
      {"an array of 8 values", eight, "invalid length 8, expected struct UploadRequest with 11 elements"},
      {"an array of 12 values", twelve, "invalid length 12, expected fewer elements in array"},
      {"an array element of the wrong type", json::array({"a", 5}), "invalid type: integer `5`, expected a string"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto read = read_upload_request(row.req);
    if (row.error.empty()) {
      // A fatal assertion, because the check below dereferences the result; it ends the whole
      // test, so later rows don't run after such a failure.
      ASSERT_TRUE(read) << read.error();
      if (row.check) row.check(*read);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), row.error);
    }
  }
}

TEST(LiveAndAttachRequestReaders, FollowTheSameRules) {
  auto live = read_live_request(json::parse(R"({"apiBase":"a","token":"t","recordingId":"r","path":"p"})"));
  ASSERT_TRUE(live) << live.error();
  EXPECT_FALSE(live->lang);
  // `lang` may be missing as a key, but the array form must still give its place: four values are
  // refused although the object above, with the same four fields, reads.
  EXPECT_EQ(read_live_request(json::array({"a", "t", "r", "p"})).error(),
            "invalid length 4, expected struct LiveRequest with 5 elements");

  const json nine = json::array({"a", "t", "r", "i", "/x.jpg", "n", "image/jpeg", nullptr, "camera"});
  struct Row {
    const char* what;
    json req;
    std::string error;
  };
  // Erasing from the back keeps the remaining indexes valid. Without index 7 and 8 the array has
  // seven values, yet the expected error says length 8: the missing `atSec` is passed over as
  // absent, and the reader stops at `origin`, whose index is 8.
  json seven = nine, eight = nine;
  seven.erase(8);
  seven.erase(7);
  eight.erase(8);
  // Everything but `atSec` is valid here, so an error can only come from the value under test. The
  // range ends are tried from outside: -1 lies below u32, and 4294967296 is 2^32, one above its
  // largest value.
  auto at_sec = [&](json v) {
    json req = {{"apiBase", "a"}, {"token", "t"}, {"recordingId", "r"}, {"attachmentId", "i"},
                {"path", "p"},    {"name", "n"},  {"mime", "m"},        {"origin", "o"}};
    req["atSec"] = std::move(v);
    return req;
  };
  const Row rows[] = {
      {"nine elements", nine, ""},
      {"eight: origin has no default", eight, "invalid length 8, expected struct AttachRequest with 9 elements"},
      {"seven: atSec may go, origin may not", seven, "invalid length 8, expected struct AttachRequest with 9 elements"},
      {"atSec 0", at_sec(0), ""},
      {"atSec -1", at_sec(-1), "invalid value: integer `-1`, expected u32"},
      {"atSec 1.5", at_sec(1.5), "invalid type: floating point `1.5`, expected u32"},
      {"atSec 4294967296", at_sec(4294967296LL), "invalid value: integer `4294967296`, expected u32"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto read = read_attach_request(row.req);
    // A refused row that reads after all is compared as the text "read", so the failure shows a
    // plain difference and the error of a successful result is never asked for.
    if (row.error.empty())
      EXPECT_TRUE(read) << read.error();
    else
      EXPECT_EQ(read ? "read" : read.error(), row.error);
  }
  // Zero is a real position and must not be taken for an absent one; null is what reads as absent.
  EXPECT_EQ(read_attach_request(at_sec(0))->at_sec, std::optional<uint32_t>(0));
  EXPECT_EQ(read_attach_request(at_sec(nullptr))->at_sec, std::nullopt);
}

TEST(RequestArgument, WrapsTheReadersMessageInTheShellsText) {
  struct Row {
    const char* command;
    std::string args;
    std::string error;
  };
  // The first row fails in the shell before a reader has a value to look at. In the last one the
  // key is given twice and the later value, 2.5, is the one reported, so duplicates in a request
  // are not refused as they are in an answer body. Its type error also comes ahead of the missing
  // `apiBase`.
  const Row rows[] = {
      {"push_live", "{}", "invalid args `req` for command `push_live`: command push_live missing required key req"},
      {"upload_recording", R"({"req": {}})",
       "invalid args `req` for command `upload_recording`: missing field `apiBase`"},
      {"upload_recording", R"({"req": {"interruptions": 1, "interruptions": 2.5}})",
       "invalid args `req` for command `upload_recording`: invalid type: floating point `2.5`, expected i64"},
  };
  for (const Row& row : rows) {
    shell::Args args(row.command, row.args);
    // Each row must fail, so the error is taken without a check. The two readers return different
    // record types, which is why both branches are reduced to the error's text.
    auto read = std::string(row.command) == "push_live" ? args.request("req", read_live_request).take_error().text
                                                        : args.request("req", read_upload_request).take_error().text;
    EXPECT_EQ(read, row.error);
  }
  shell::Args fine("push_live", R"({"req": {"apiBase":"a","token":"t","recordingId":"r","path":"p","lang":"de"}})");
  auto live = fine.request("req", read_live_request);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->lang, "de");
}

TEST(AnswerBodyReaders, ReadOrSayWhereTheyStopped) {
  struct Row {
    const char* what;
    std::string body;
    std::function<std::string(std::string_view)> read;
    std::string error;  // "" when it reads
  };
  // The three readers return different types; turning each result into a text, empty on success,
  // lets one table hold them all.
  auto as_held = [](std::string_view b) { auto r = read_held(b); return r ? std::string() : r.error(); };
  auto as_begun = [](std::string_view b) { auto r = read_begun(b); return r ? std::string() : r.error(); };
  auto as_answer = [](std::string_view b) { auto r = read_answer(b); return r ? std::string() : r.error(); };
  // Columns count from 1 and mostly point at the last character of the offending token. In
  // `{"held":[{"stream":-1}]}` the number fills columns 20 and 21, so 21 is reported; a missing
  // field is reported at the closing brace of its object, as column 2 for `{}`. A missing colon or
  // comma is noticed at the next token: in `{"status" "x"}` that is "x", ending at column 13.
  // Empty input has no character to point at and gives column 0.
  const Row rows[] = {
      {"the empty object as Held", "{}", as_held, ""},
      {"the empty object as Begun", "{}", as_begun, "missing field `uploadId` at line 1 column 2"},
      {"a negative stream", R"({"held":[{"stream":-1}]})", as_held,
       "invalid value: integer `-1`, expected u32 at line 1 column 21"},
      {"a stream past u32", R"({"held":[{"stream":4294967296}]})", as_held,
       "invalid value: integer `4294967296`, expected u32 at line 1 column 29"},
      {"a stream of 2.0", R"({"held":[{"stream":2.0}]})", as_held,
       "invalid type: floating point `2.0`, expected u32 at line 1 column 22"},
      {"a stream with only its number", R"({"held":[{"stream":4}]})", as_held, ""},
      {"held null is refused", R"({"held":null})", as_held, "invalid type: null, expected a sequence at line 1 column 12"},
      {"a duplicate key on line 2", "{\"status\": null,\n  \"status\": \"x\"}", as_answer,
       "duplicate field `status` at line 2 column 10"},
      {"unknown keys repeat freely", R"({"x":1,"x":{"y":[{"status":1}]},"status":"s"})", as_answer, ""},
      {"a second value", R"({"uploadId":"u","partSize":5,"have":[]} {})", as_begun,
       "trailing characters at line 1 column 41"},
      {"blanks around the value", " \t\r\n{\"uploadId\":\"u\",\"partSize\":5,\"have\":[1]}\n ", as_begun, ""},
      {"not JSON", "hello", as_answer, "expected value at line 1 column 1"},
      {"nothing at all", "", as_answer, "EOF while parsing a value at line 1 column 0"},
      {"cut short", R"({"status":"o)", as_answer, "EOF while parsing a value at line 1 column 12"},
      {"invalid UTF-8", "{\"status\":\"\xff\"}", as_answer, "invalid unicode code point at line 1 column 12"},
      {"an array form", R"(["u",5,null,[2,3]])", as_begun, ""},
      {"an array form too long", R"(["u",5,null,[],1])", as_begun, "trailing characters at line 1 column 16"},
      {"an array form too short", R"(["u",5])", as_begun, "invalid length 2, expected struct Begun with 4 elements at line 1 column 7"},
      {"Held as the empty array", "[]", as_held, ""},
      {"a stream as an array", R"({"held":[[1,[2],3]]})", as_held, ""},
      {"a missing kind in the remote answer", R"({"answer":{"at":"x"}})", as_held,
       "missing field `kind` at line 1 column 20"},
      {"a number too large for a float", R"({"max":1e400})", as_held, "number out of range at line 1 column 12"},
      {"a key that is not a text", R"({1:2})", as_answer, "key must be a string at line 1 column 2"},
      {"a missing colon", R"({"status" "x"})", as_answer, "expected `:` at line 1 column 13"},
      {"a missing comma", R"({"status":"x" "error":"y"})", as_answer, "expected `,` or `}` at line 1 column 21"},
      {"a list without its comma", R"({"have":[1 2]})", as_begun, "expected `,` or `]` at line 1 column 12"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.read(row.body), row.error);
  }
}

TEST(AnswerBodyReaders, FillTheRecords) {
  // The second stream gives only its number, so its chunks must be empty and its reach 0, with
  // nothing carried over from the stream before it.
  auto held = read_held(
      R"({"answer":{"kind":"done","at":"2024"},"max":8,"held":[{"stream":1,"chunks":[3,4],"reach":7},{"stream":2}]})");
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(held->max, 8u);
  ASSERT_EQ(held->held.size(), 2u);
  EXPECT_EQ(held->held[0].chunks, (std::vector<uint64_t>{3, 4}));
  EXPECT_EQ(held->held[0].reach, 7u);
  EXPECT_TRUE(held->held[1].chunks.empty());
  EXPECT_EQ(held->held[1].reach, 0u);
  ASSERT_TRUE(held->answer);
  EXPECT_EQ(held->answer->kind, "done");

  // The part size is 2^64 - 1, which neither a signed 64-bit integer nor a double can hold
  // exactly, so it shows that the number is read as unsigned all the way.
  auto begun = read_begun(R"({"uploadId":"u1","partSize":18446744073709551615,"totalParts":3,"have":[1,2]})");
  ASSERT_TRUE(begun) << begun.error();
  EXPECT_EQ(begun->part_size, 18446744073709551615u);
  EXPECT_EQ(begun->total_parts, std::optional<uint32_t>(3));
  EXPECT_EQ(begun->have, (std::vector<uint32_t>{1, 2}));

  // An explicit null for `error` reads the same as leaving the key out.
  auto answer = read_answer(R"({"status":"ok","error":null,"duplicateOf":"r0"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, "ok");
  EXPECT_FALSE(answer->error);
  EXPECT_EQ(answer->duplicate_of, "r0");
}

TEST(TransferWriters, WriteTheirKeysInOrder) {
  // Comparing the dumped text, not parsed values, is what makes key order count. Optional fields
  // without a value are left out of an upload outcome altogether.
  EXPECT_EQ(to_json(UploadOutcome{12}).dump(), R"({"bytes":12})");
  EXPECT_EQ(to_json(UploadOutcome{12, "ok", "e", "r0"}).dump(),
            R"({"bytes":12,"status":"ok","error":"e","duplicateOf":"r0"})");
  EXPECT_EQ(to_json(UploadOutcome{0, std::nullopt, std::nullopt, "r0"}).dump(), R"({"bytes":0,"duplicateOf":"r0"})");
  EXPECT_EQ(to_json(UploadReach{"r", 5, 10}).dump(), R"({"recordingId":"r","sent":5,"total":10})");
  // The two optional fields of a live outcome differ: an absent `answer` drops its key, while
  // `failed` is written as null when there is no failure.
  EXPECT_EQ(to_json(LiveOutcome{2, 100, 40, 60}).dump(), R"({"sent":2,"held":100,"before":40,"reach":60,"failed":null})");
  EXPECT_EQ(to_json(LiveOutcome{0, 1, 0, 0, RemoteAnswer{"k", "a"}, "upload failed: x"}).dump(),
            R"({"sent":0,"held":1,"before":0,"reach":0,"answer":{"kind":"k","at":"a"},"failed":"upload failed: x"})");
  EXPECT_EQ(to_json(AttachOutcome{201}).dump(), R"({"status":201})");
}

}  // namespace
}  // namespace vesk::transfer
