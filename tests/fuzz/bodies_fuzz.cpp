// Answer bodies as any server might send them: every reader answers its record or a message of
// one of the known shapes, and the wording of a refusing answer stays bounded text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/fuzz/shapes.h"
#include "transfer/failure.h"
#include "transfer/records.h"

namespace {

template <class R>
void check(const vesk::Result<R>& read, std::string_view reader) {
  if (!read) vesk::fuzz::require(vesk::fuzz::is_body_message(read.error()), reader, read.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vesk::transfer;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  check(read_answer(body), "Answer");
  check(read_begun(body), "Begun");
  check(read_held(body), "Held");

  // The first two bytes pick a status, the rest is its body.
  const uint16_t status = size >= 2 ? static_cast<uint16_t>(data[0] << 8 | data[1]) : 409;
  const UploadFailure f = classify_upload_failure(status, body.substr(size >= 2 ? 2 : 0));
  // The longest text: the prefix, a status of five digits, "<unknown status code>", 300 bytes and "…".
  vesk::fuzz::require(f.text.size() <= 80 + 300 + 3, "failure text", f.text);
  return 0;
}
