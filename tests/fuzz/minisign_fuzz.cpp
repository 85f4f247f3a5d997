// Signature files and feed answers as any server might send them: the minisign reader and the
// feed reader answer a record or a refusal, and a signature that reads is checked without a
// crash (it never verifies against the fixed key below).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/shell/minisign.h"
#include "platform/shell/update_feed.h"
#include "tests/fuzz/shapes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vesk::shell;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto key = minisign::read_public_key(text);
  if (!key) vesk::fuzz::require(key.error().size() < 200, "public key refusal", key.error());
  auto sig = minisign::read_signature(text);
  if (!sig) {
    vesk::fuzz::require(sig.error().size() < 200, "signature refusal", sig.error());
  } else {
    minisign::PublicKey fixed;
    fixed.key_id = sig->key_id;
    auto verified = minisign::verify(fixed, *sig, text);
    vesk::fuzz::require(!verified, "verification", "a signature verified against an all-zero key");
  }
  auto answer = read_feed_answer(text, "linux-x86_64");
  if (!answer) vesk::fuzz::require(answer.error().size() < 400, "feed refusal", answer.error());
  (void)parse_semver(text);
  (void)is_rfc3339(text);
  return 0;
}
