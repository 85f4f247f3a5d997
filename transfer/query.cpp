#include "transfer/query.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace vesk::transfer {
namespace {

std::string decimal(double value) {
  // The longest shortest-form fixed text of a double (the smallest subnormal) is 326 bytes.
  char text[400];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(text, end);
}

}  // namespace

std::string escape_query_value(std::string_view text) {
  // libcurl keeps exactly the unreserved set and writes upper-case hex; it needs no handle. It
  // takes an int length, so a longer text goes through in slices (escaping is per byte).
  constexpr size_t kSlice = size_t{1} << 30;
  std::string out;
  for (size_t at = 0; at < text.size(); at += kSlice) {
    const std::string_view slice = text.substr(at, kSlice);
    std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(nullptr, slice.data(), static_cast<int>(slice.size())), &curl_free);
    if (escaped) out += escaped.get();
  }
  return out;
}

std::string upload_query_string(const UploadRequest& r) {
  std::string query = "interruptions=" + std::to_string(r.interruptions);
  if (r.duration_sec) query += "&durationSec=" + decimal(*r.duration_sec);
  if (r.wall_clock_sec) query += "&wallClockSec=" + decimal(*r.wall_clock_sec);
  query += "&client=" + escape_query_value(r.client);
  return query;
}

}  // namespace vesk::transfer
