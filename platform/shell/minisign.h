// Minisign's text formats and their checks: the two-line public-key block, the four-line
// signature file, and the verification of a file against both ("Ed": Ed25519 over the file
// itself; "ED": Ed25519 over the file's BLAKE2b-512 digest; then the global signature over
// the signature and its trusted comment). The reader is ours and small, and takes outside
// text: every fault is a refusal that says what is wrong, never a crash.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vesk::shell::minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

enum class Algorithm { legacy, prehashed };  // "Ed" and "ED"

struct Signature {
  Algorithm algorithm = Algorithm::prehashed;
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: ", without its line end
  std::array<uint8_t, 64> global_signature{};
};

// The longest signature file taken; minisign's own comments stay far below it.
inline constexpr size_t kLongestSignatureFile = 16 * 1024;

// The public-key block's text ("untrusted comment: …\n<base64>\n").
Result<PublicKey> read_public_key(std::string_view text);
// The signature file's text (four lines; a last line end is optional; "\r\n" is taken too).
Result<Signature> read_signature(std::string_view text);
// Strict standard base64 (padding required, nothing else in the text).
Result<std::string> unbase64(std::string_view text);

// Refusals: the key id differs, the signature does not verify over the data, or the trusted
// comment was changed. Each has its own text.
Status verify(const PublicKey& key, const Signature& signature, std::string_view data);
// The same over a file's bytes, read once (prehashed signatures stream the file).
Status verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file);

// The refusals' texts, one per fault.
inline constexpr const char* kOtherKey = "the update package was signed with another key";
inline constexpr const char* kBadSignature = "the update package's signature does not verify";
inline constexpr const char* kCommentChanged = "the update package's trusted comment does not verify";

}  // namespace vesk::shell::minisign
