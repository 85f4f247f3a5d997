/*
 * Turns the text of a public key block and of a signature file into fixed-size fields, then checks
 * data against them with libsodium. Both readers split the text into lines, decode base64 to an
 * exact length and cut it at set offsets. The two verify functions differ in how they obtain the
 * signed bytes: both compare key ids first and end in judged, which checks the data's signature
 * and then the comment's. Nothing is kept between calls except that libsodium was started.
 */
#include "platform/shell/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

namespace vesk::shell::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr size_t kLongestLine = 8192;

// Called ahead of the libsodium work in this code; call_once makes repeated calls cheap and holds
// concurrent callers until the first has finished.
void sodium_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Fails only when no random source can be had; the checks here need none.
    if (sodium_init() < 0) return;
  });
}

// The text's lines: "\n" ends a line, a "\r" before it is dropped, and a last line end is
// optional. No line may be longer than kLongestLine.
Result<std::vector<std::string_view>> lines_of(std::string_view text, size_t count, const char* what) {
  // The views point into `text`, so they are usable only while the caller's text lives.
  std::vector<std::string_view> out;
  size_t at = 0;
  // A final line end adds no line: "a\nb\n" gives two, because `at` then equals the size.
  // "a\nb\n\n" gives three and is refused when two are wanted, and empty text gives none.
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kLongestLine) return fail(std::string(what) + " has a line that is too long");
    out.push_back(line);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (out.size() != count)
    return fail(std::string(what) + " has " + std::to_string(out.size()) + " lines, not " + std::to_string(count));
  return out;
}

// Exactly `size` bytes of base64.
template <size_t N>
Result<std::array<uint8_t, N>> fixed(std::string_view line, const char* what) {
  auto bytes = unbase64(line);
  if (!bytes) return fail(std::string(what) + " is not base64");
  // The copy below takes N bytes whatever was decoded, so this test must come before it.
  if (bytes->size() != N)
    return fail(std::string(what) + " holds " + std::to_string(bytes->size()) + " bytes, not " + std::to_string(N));
  std::array<uint8_t, N> out{};
  std::memcpy(out.data(), bytes->data(), N);
  return out;
}

bool same_id(const PublicKey& key, const Signature& sig) { return key.key_id == sig.key_id; }

bool signed_by(const PublicKey& key, const std::array<uint8_t, 64>& signature, const uint8_t* data, size_t size) {
  sodium_ready();
  return crypto_sign_verify_detached(signature.data(), data, size, key.key.data()) == 0;
}

// The global signature covers the signature's 64 bytes and then the trusted comment.
bool comment_holds(const PublicKey& key, const Signature& sig) {
  // The order of the two parts matters, since the signature was made over exactly this sequence.
  // The comment goes in without its "trusted comment: " prefix, as read_signature stored it.
  std::vector<uint8_t> covered(sig.signature.begin(), sig.signature.end());
  covered.insert(covered.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  return signed_by(key, sig.global_signature, covered.data(), covered.size());
}

// `message` is what the key signed: the data itself for legacy, its digest for prehashed. When
// both signatures fail, the caller is told of the data's.
Status judged(const PublicKey& key, const Signature& sig, const uint8_t* message, size_t size) {
  if (!signed_by(key, sig.signature, message, size)) return fail(kBadSignature);
  if (!comment_holds(key, sig)) return fail(kCommentChanged);
  return {};
}

}  // namespace

Result<std::string> unbase64(std::string_view text) {
  sodium_ready();
  // Four characters give at most three bytes, and the extra three leave room for an incomplete
  // group: 56 characters get a 45-byte buffer, of which 42 are written.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t written = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder may succeed after stopping at a foreign character, so the
  // end it reports must also be the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &written, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("not base64");
  out.resize(written);
  return out;
}

Result<PublicKey> read_public_key(std::string_view text) {
  auto lines = lines_of(text, 2, "the public key");
  if (!lines) return std::move(lines).take_error();
  if (!(*lines)[0].starts_with(kUntrusted)) return fail("the public key's first line is not an untrusted comment");
  auto raw = fixed<42>((*lines)[1], "the public key");
  if (!raw) return std::move(raw).take_error();
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return fail("the public key is not an Ed25519 key");
  PublicKey key;
  // The 42 bytes are 2 algorithm letters, 8 of key id and 32 of key, hence the offsets 2 and 10.
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Result<Signature> read_signature(std::string_view text) {
  // Tested before any splitting, so the size of outside text bounds the work done on it.
  if (text.size() > kLongestSignatureFile) return fail("the signature is too long");
  auto lines = lines_of(text, 4, "the signature");
  if (!lines) return std::move(lines).take_error();
  const auto& l = *lines;
  if (!l[0].starts_with(kUntrusted)) return fail("the signature's first line is not an untrusted comment");
  auto raw = fixed<74>(l[1], "the signature");
  if (!raw) return std::move(raw).take_error();
  Signature sig;
  // Only the case of the second letter tells the two apart, and it decides whether the file or its
  // digest is verified.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd')
    sig.algorithm = Algorithm::legacy;
  else if ((*raw)[0] == 'E' && (*raw)[1] == 'D')
    sig.algorithm = Algorithm::prehashed;
  else
    return fail("the signature's algorithm is neither Ed nor ED");
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  if (!l[2].starts_with(kTrusted)) return fail("the signature's third line is not a trusted comment");
  // Copied into a string of its own, because the line is a view of the caller's text and the
  // Signature may outlive it.
  sig.trusted_comment = std::string(l[2].substr(kTrusted.size()));
  auto global = fixed<64>(l[3], "the signature's global signature");
  if (!global) return std::move(global).take_error();
  sig.global_signature = *global;
  return sig;
}

Status verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  // Compared first so that a signature by another key gets its own refusal, before any hashing.
  if (!same_id(key, sig)) return fail(kOtherKey);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  if (sig.algorithm == Algorithm::legacy) return judged(key, sig, bytes, data.size());
  sodium_ready();
  std::array<uint8_t, crypto_generichash_blake2b_BYTES_MAX> digest{};
  // Unkeyed and 64 bytes long; verify_file must use the same settings for both to accept the same
  // signature.
  crypto_generichash_blake2b(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
  return judged(key, sig, digest.data(), digest.size());
}

Status verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file) {
  if (!same_id(key, sig)) return fail(kOtherKey);
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("the update package cannot be read");
  if (sig.algorithm == Algorithm::legacy) {
    // Ed25519 over the file itself needs the whole file at once.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail("the update package cannot be read");
    return judged(key, sig, reinterpret_cast<const uint8_t*>(all.data()), all.size());
  }
  sodium_ready();
  crypto_generichash_blake2b_state state;
  crypto_generichash_blake2b_init(&state, nullptr, 0, crypto_generichash_blake2b_BYTES_MAX);
  std::vector<char> buffer(1 << 16);
  // The last read usually comes up short and sets the stream's fail state, yet its bytes still
  // count, so they are hashed before the loop tests the stream. A file of 100000 bytes arrives as
  // 65536 and then 34464.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = in.gcount();
    if (got > 0)
      crypto_generichash_blake2b_update(&state, reinterpret_cast<const uint8_t*>(buffer.data()),
                                        static_cast<unsigned long long>(got));
  }
  // Reaching the end of the file is normal here; a true read error is reported as such, not as a
  // signature that fails over half a file.
  if (in.bad()) return fail("the update package cannot be read");
  std::array<uint8_t, crypto_generichash_blake2b_BYTES_MAX> digest{};
  crypto_generichash_blake2b_final(&state, digest.data(), digest.size());
  return judged(key, sig, digest.data(), digest.size());
}

}  // namespace vesk::shell::minisign
