/*
 * Turns JSON from the pages and from the account server into typed records, and turns outcomes
 * back into JSON for the pages. Each incoming record has one table, built on first use as a
 * function-local static and constant from then on, so concurrent readers share it. The table
 * drives both halves of a read: its shape lets the record reader check the value, and only a value
 * that passed is decoded into the struct. Outgoing records have no table and are written key by
 * key.
 */
#include "transfer/records.h"

#include "transfer/record_reader.h"
#include "transfer/schema.h"

namespace vesk::transfer {

// The declared order of each record is its array form and the order in which a missing key is
// named.

template <>
const Record<UploadRequest>& record_of<UploadRequest>() {
  using R = UploadRequest;
  // `lang` and `singleFile` stand last because an array form can be cut short only at its end:
  // finish_array checks each position from the first unread one on. A field added after them moves
  // that end.
  static const Record<R> record = RecordBuilder<R>("UploadRequest")
                                      .required("apiBase", &R::api_base)
                                      .required("token", &R::token)
                                      .required("recordingId", &R::recording_id)
                                      .required("path", &R::path)
                                      .optional("durationSec", &R::duration_sec)
                                      .optional("wallClockSec", &R::wall_clock_sec)
                                      .required("interruptions", &R::interruptions)
                                      .optional("mime", &R::mime)
                                      .required("client", &R::client)
                                      .optional("lang", &R::lang, /*may_leave_off=*/true)
                                      .defaulted("singleFile", &R::single_file, false)
                                      .build();
  return record;
}

template <>
const Record<LiveRequest>& record_of<LiveRequest>() {
  using R = LiveRequest;
  // Here `lang` has no leave-off flag, so a missing key is accepted but an array form must still
  // hold a fifth element, null for no language.
  static const Record<R> record = RecordBuilder<R>("LiveRequest")
                                      .required("apiBase", &R::api_base)
                                      .required("token", &R::token)
                                      .required("recordingId", &R::recording_id)
                                      .required("path", &R::path)
                                      .optional("lang", &R::lang)
                                      .build();
  return record;
}

template <>
const Record<AttachRequest>& record_of<AttachRequest>() {
  using R = AttachRequest;
  // The leave-off flag of `atSec` does not let an array end early, since `origin` follows it and
  // is required. An array of 7 elements passes position 7 and is refused at position 8: "invalid
  // length 8, expected struct AttachRequest with 9 elements".
  static const Record<R> record = RecordBuilder<R>("AttachRequest")
                                      .required("apiBase", &R::api_base)
                                      .required("token", &R::token)
                                      .required("recordingId", &R::recording_id)
                                      .required("attachmentId", &R::attachment_id)
                                      .required("path", &R::path)
                                      .required("name", &R::name)
                                      .required("mime", &R::mime)
                                      .optional("atSec", &R::at_sec, /*may_leave_off=*/true)
                                      .required("origin", &R::origin)
                                      .build();
  return record;
}

template <>
const Record<Answer>& record_of<Answer>() {
  using R = Answer;
  // With no required key, an empty object is a valid answer that leaves every member without a
  // value, so callers must test each one before using it.
  static const Record<R> record = RecordBuilder<R>("Answer")
                                      .optional("status", &R::status)
                                      .optional("error", &R::error)
                                      .optional("duplicateOf", &R::duplicate_of)
                                      .build();
  return record;
}

template <>
const Record<Begun>& record_of<Begun>() {
  using R = Begun;
  static const Record<R> record = RecordBuilder<R>("Begun")
                                      .required("uploadId", &R::upload_id)
                                      .required("partSize", &R::part_size)
                                      .optional("totalParts", &R::total_parts)
                                      .required("have", &R::have)
                                      .build();
  return record;
}

template <>
const Record<HeldStream>& record_of<HeldStream>() {
  using R = HeldStream;
  // A stream sent without `chunks` or `reach` reads as one with an empty list and 0, so those two
  // need no presence test after decoding.
  static const Record<R> record = RecordBuilder<R>("HeldStream")
                                      .required("stream", &R::stream)
                                      .defaulted("chunks", &R::chunks, json::array())
                                      .defaulted("reach", &R::reach, 0)
                                      .build();
  return record;
}

template <>
const Record<RemoteAnswer>& record_of<RemoteAnswer>() {
  using R = RemoteAnswer;
  static const Record<R> record =
      RecordBuilder<R>("RemoteAnswer").required("kind", &R::kind).required("at", &R::at).build();
  return record;
}

template <>
const Record<Held>& record_of<Held>() {
  using R = Held;
  // `answer` is last and may be left off, so the array form `[[],5]` reads as no held streams, a
  // `max` of 5 and no answer.
  static const Record<R> record = RecordBuilder<R>("Held")
                                      .defaulted("held", &R::held, json::array())
                                      .defaulted("max", &R::max, 0)
                                      .optional("answer", &R::answer, /*may_leave_off=*/true)
                                      .build();
  return record;
}

namespace {

// Decoding relies on the check before it: finish_object has written every declared key, as a
// value, null or the default. The error is moved out because a failed Result<Checked> is a
// different type from the Result<R> returned here.
template <class R>
Result<R> request(const json& value) {
  const Record<R>& record = record_of<R>();
  auto checked = read_request(value, record.shape);
  if (!checked) return std::move(checked).take_error();
  return record.decode(*checked);
}

// Same two steps as request(), but starting from raw bytes, so syntax faults are reported here too
// and messages carry a line and column.
template <class R>
Result<R> body(std::string_view text) {
  const Record<R>& record = record_of<R>();
  auto checked = read_body(text, record.shape);
  if (!checked) return std::move(checked).take_error();
  return record.decode(*checked);
}

ordered_json remote_answer_json(const RemoteAnswer& a) { return {{"kind", a.kind}, {"at", a.at}}; }

}  // namespace

Result<UploadRequest> read_upload_request(const json& value) { return request<UploadRequest>(value); }
Result<LiveRequest> read_live_request(const json& value) { return request<LiveRequest>(value); }
Result<AttachRequest> read_attach_request(const json& value) { return request<AttachRequest>(value); }

Result<Answer> read_answer(std::string_view text) { return body<Answer>(text); }
Result<Begun> read_begun(std::string_view text) { return body<Begun>(text); }
Result<Held> read_held(std::string_view text) { return body<Held>(text); }

// Members without a value leave their key out rather than writing null, so a plain success may be
// just `bytes`.
ordered_json to_json(const UploadOutcome& o) {
  ordered_json out = {{"bytes", o.bytes}};
  if (o.status) out["status"] = *o.status;
  if (o.error) out["error"] = *o.error;
  if (o.duplicate_of) out["duplicateOf"] = *o.duplicate_of;
  return out;
}

ordered_json to_json(const UploadReach& r) {
  return {{"recordingId", r.recording_id}, {"sent", r.sent}, {"total", r.total}};
}

ordered_json to_json(const LiveOutcome& o) {
  ordered_json out = {{"sent", o.sent}, {"held", o.held}, {"before", o.before}, {"reach", o.reach}};
  if (o.answer) out["answer"] = remote_answer_json(*o.answer);
  // Unlike `answer`, `failed` is written even when empty, as null, so the key is there on success
  // as well.
  out["failed"] = o.failed ? ordered_json(*o.failed) : ordered_json(nullptr);
  return out;
}

// The double braces matter: a list of key and value pairs becomes an object, while a single pair
// of braces would give a two-element array.
ordered_json to_json(const AttachOutcome& o) { return {{"status", o.status}}; }

}  // namespace vesk::transfer
