// Whether the update feed answers at all: one GET to an address under the feed's base, and a
// one-line text that says what happened. Nothing is sent anywhere else.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vesk::app {

struct ProbeSettings {
  static constexpr const char* kStateName = "ProbeSettings";
  std::string base;  // the update feed's base address, "https://" + host + "/updates/"; "" for no feed
  std::chrono::milliseconds limit{std::chrono::seconds(20)};  // for the whole request
  std::string trusted_pem;  // certificates to trust instead of the system's; "" for the system's
};

// The update feed's base address for an update host.
std::string update_feed_base(std::string_view host);

// "not probed: not the update server", "answered " + status, or describe_http_error's text.
// Blocks for at most the settings' limit.
std::string update_probe(const std::string& url, const ProbeSettings& settings);

}  // namespace vesk::app
