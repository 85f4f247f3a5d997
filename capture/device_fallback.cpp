/*
 * Writes a device report as JSON, either as an object that keeps its keys in the order they are
 * set here or as one compact line of text.
 */
#include "capture/device_fallback.h"

namespace vesk::capture {
namespace {

ordered_json kind_json(HalfErrorKind kind) {
  switch (kind) {
    case HalfErrorKind::no_device: return "noDevice";
    case HalfErrorKind::denied: return "denied";
    case HalfErrorKind::failed: return "failed";
    default: return nullptr;
  }
}

}  // namespace

ordered_json serialize_device_fallback(const DeviceFallback& r) {
  ordered_json o = ordered_json::object();
  o["mic"] = r.mic;
  o["output"] = r.output;
  o["micUid"] = r.mic_uid;
  o["outputUid"] = r.output_uid;
  o["micFellBack"] = r.mic_fell_back;
  o["outputFellBack"] = r.output_fell_back;
  o["micMissing"] = kind_json(r.mic_missing);
  o["outputMissing"] = kind_json(r.output_missing);
  o["micError"] = r.mic_error;
  o["outputError"] = r.output_error;
  return o;
}

std::string device_fallback_text(const DeviceFallback& r) {
  // Invalid UTF-8 is replaced with U+FFFD; the default handler would throw on a device name
  // holding such bytes.
  return serialize_device_fallback(r).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace vesk::capture
