// The proof a browser sign-in carries (a PKCE verifier and its S256 challenge), the random
// state that ties a browser's return to the hand-off that sent it, and the authorize address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::signin {

inline constexpr std::string_view kClientId = "vesk-desktop";

// base64url (the "-" and "_" alphabet) without "=" padding.
std::string base64url(std::string_view bytes);
// `count` bytes from the system's secure generator, written as base64url.
std::string random_base64url(size_t count);
// base64url of the SHA-256 of the verifier's text.
std::string code_challenge(std::string_view verifier);

struct Pkce {
  std::string verifier;   // 48 random bytes: 64 characters
  std::string state;      // 16 random bytes: 22 characters
  std::string challenge;  // 43 characters
};
Pkce make_pkce();

// Every byte but A–Z a–z 0–9 - . _ ~ becomes "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view value);

// The account server's base address without its trailing "/"s.
std::string trimmed_base(std::string_view api_base);

// base + "/oauth/authorize?" and the seven pairs, in the order the server documents.
std::string authorize_address(std::string_view base, std::string_view redirect, const Pkce& pkce,
                              std::string_view provider);

}  // namespace vesk::signin
