// Requests as any page might send them, parsed the way the shell parses a call's arguments:
// every reader answers its record or a message of one of the known shapes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/json.h"
#include "tests/fuzz/shapes.h"
#include "transfer/segments.h"
#include "transfer/records.h"

namespace {

template <class R>
void check(const vesk::Result<R>& read, std::string_view reader) {
  if (!read) vesk::fuzz::require(vesk::fuzz::is_request_message(read.error()), reader, read.error());
}

void read_all(const vesk::json& value) {
  using namespace vesk::transfer;
  auto upload = read_upload_request(value);
  check(upload, "UploadRequest");
  // A page's path reaches the piece operations as it came.
  if (upload) {
    (void)segments_folder(upload->path);
    (void)piece_number(upload->path);
    (void)mime_essence(upload->mime.value_or(""));
  }
  check(read_live_request(value), "LiveRequest");
  check(read_attach_request(value), "AttachRequest");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const vesk::json args = vesk::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) return 0;
  read_all(args);
  if (args.is_object() && args.contains("req")) read_all(args["req"]);
  return 0;
}
