// The updater's one kind of request: a GET over https (loopback http only where the build
// allows it), no redirect followed, the answer's size and the whole request's time bounded.
// Blocking; the updater runs it on the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vesk::shell {

struct FetchLimits {
  bool loopback_http = false;  // test builds: http to 127.0.0.1, ::1 or localhost
  uint64_t largest = 0;        // bytes of the answer's body
  std::chrono::milliseconds whole{std::chrono::seconds(60)};
  std::chrono::milliseconds connect{std::chrono::seconds(15)};
  std::string trusted_pem;  // certificates to trust instead of the system's; "" for the system's
};

inline FetchLimits fetch_limits(uint64_t largest, std::chrono::milliseconds whole) {
  FetchLimits l;
  l.largest = largest;
  l.whole = whole;
  return l;
}

// Whether the address may be fetched under the limits: https, or loopback http when allowed.
Status fetchable_address(const std::string& url, const FetchLimits& limits);

struct FetchAnswer {
  long status = 0;
  uint64_t bytes = 0;  // of the body handed to the sink
};

// GETs `url`. A 200 answer's body goes to `sink` piece by piece (a sink that answers a failure
// ends the request with it); any other status is answered without its body. Failures: the
// address refused, curl's failure as describe_http_error words it, "the answer is larger
// than <n> bytes".
using FetchSink = std::function<Status(std::string_view piece)>;
Result<FetchAnswer> fetch(const std::string& url, const FetchLimits& limits, const FetchSink& sink);

}  // namespace vesk::shell
