// The sign-in's and the doors' requests to the account server: one libcurl handle per hand-off,
// each whole request bounded by the settings' limit, and each answer's body, up to a bound,
// read as text by the charset its Content-Type names.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_error.h"
#include "common/result.h"

namespace vesk::signin {

struct AccountHttpSettings {
  static constexpr const char* kStateName = "AccountHttpSettings";
  std::chrono::milliseconds limit{std::chrono::seconds(30)};  // for each whole request
  std::string trusted_pem;  // certificates to trust instead of the system's; "" for the system's
};

struct HttpAnswer {
  long status = 0;
  std::string text;  // the body decoded to UTF-8; "" when it could not be read
  bool readable = true;
};

class AccountClient {
 public:
  // Fails when the handle cannot be made or its settings are refused.
  static Result<AccountClient, HttpFailure> build(const AccountHttpSettings& settings);
  AccountClient(AccountClient&&) noexcept;
  AccountClient& operator=(AccountClient&&) noexcept;
  ~AccountClient();

  // A failure is a request that could not be sent or got no answer. A request to an address
  // that is not `is_sendable_address`, or with a header line that is not `is_header_value`,
  // is not sent: it fails as one that could not be built. An answer's raw body is kept up to
  // kAnswerBound; a larger one is not readable.
  Result<HttpAnswer, HttpFailure> perform(const std::string& method, const std::string& url,
                                          const std::vector<std::string>& headers, const std::string& body);

 private:
  struct Handle;
  explicit AccountClient(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// `bytes` as UTF-8 from the charset of `content_type` (UTF-8 when it names none); none when
// the charset is unknown or the bytes are not of it.
std::optional<std::string> decode_body(std::string_view bytes, std::string_view content_type);

// "401 Unauthorized"; "<unknown status code>" for a status without a standard phrase.
std::string status_words(long status);

// The first `count` characters of UTF-8 text.
std::string first_characters(std::string_view text, size_t count);

}  // namespace vesk::signin
