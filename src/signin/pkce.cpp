/*
 * Builds what the browser sign-in sends and later proves: random values and a hash pass through
 * one base64url encoder, and the address builder percent-encodes each query value. The verifier
 * stays out of the address; only its challenge and the state go in. Both libsodium users below
 * call sodium_ready first, so no caller has to initialise the library.
 */
#include "src/signin/pkce.h"

#include <sodium.h>

#include <cstdlib>
#include <vector>

namespace vesk::signin {
namespace {

void sodium_ready() {
  // Thread-safe and idempotent; a failure leaves no secure generator, and nothing may go on.
  if (sodium_init() < 0) std::abort();
}

}  // namespace

std::string base64url(std::string_view bytes) {
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The library's length counts a closing NUL: 48 bytes need 64 characters, so the buffer is 65
  // long. The resize below drops that NUL, and empty input gives an empty string.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::string random_base64url(size_t count) {
  sodium_ready();
  std::vector<unsigned char> bytes(count);
  randombytes_buf(bytes.data(), bytes.size());
  std::string out = base64url(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // The raw bytes are wiped once encoded; the returned text still carries the same randomness.
  sodium_memzero(bytes.data(), bytes.size());
  return out;
}

std::string code_challenge(std::string_view verifier) {
  sodium_ready();
  unsigned char digest[crypto_hash_sha256_BYTES];
  // Hashes the verifier's characters as sent, not the 48 bytes they encode, because S256 is
  // defined over the text.
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Pkce make_pkce() {
  Pkce p;
  p.verifier = random_base64url(48);
  p.state = random_base64url(16);
  p.challenge = code_challenge(p.verifier);
  return p;
}

std::string percent_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  for (char ch : value) {
    // Without the unsigned cast, a byte above 127 could be negative and index outside kHex. The
    // byte 0xC3 becomes "%C3".
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (kept) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string trimmed_base(std::string_view api_base) {
  while (!api_base.empty() && api_base.back() == '/') api_base.remove_suffix(1);
  return std::string(api_base);
}

std::string authorize_address(std::string_view base, std::string_view redirect, const Pkce& pkce,
                              std::string_view provider) {
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"client_id", kClientId},       {"redirect_uri", redirect},          {"response_type", "code"},
      {"code_challenge", pkce.challenge}, {"code_challenge_method", "S256"}, {"state", pkce.state},
      {"provider", provider},
  };
  // The base goes in unencoded and should already have passed trimmed_base, or the path would
  // start with two slashes.
  std::string out = std::string(base) + "/oauth/authorize?";
  bool first = true;
  for (const auto& [key, value] : pairs) {
    if (!first) out += '&';
    first = false;
    out += key;
    out += '=';
    out += percent_encode(value);
  }
  return out;
}

}  // namespace vesk::signin
