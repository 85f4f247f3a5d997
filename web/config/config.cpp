/*
 * Assembles the application's fixed configuration from literals, build settings, and the version
 * and permission sets built elsewhere. built_in_config fills one Config and returns it by value.
 * Order matters where a field is made from an earlier one: the package takes version, and the
 * update addresses grow from update_host. A build setting left undefined stops the compile.
 */
#include "web/config/config.h"

#include <algorithm>
#include <cmath>

#ifndef VESK_UPDATE_HOST
#error "VESK_UPDATE_HOST is a build setting (web/CMakeLists.txt)"
#endif
#ifndef VESK_UPDATE_ENDPOINT
#error "VESK_UPDATE_ENDPOINT is a build setting (web/CMakeLists.txt)"
#endif
#ifndef VESK_UPDATER_LOOPBACK_HTTP
#error "VESK_UPDATER_LOOPBACK_HTTP is a build setting (web/CMakeLists.txt)"
#endif
#ifndef VESK_UPDATER_PUBKEY
#error "VESK_UPDATER_PUBKEY is a build setting (web/CMakeLists.txt)"
#endif

namespace vesk::web {

std::string Version::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

namespace {

// The default window icon, drawn rather than read: a disc in the product's blue with a white
// V, anti-aliased by coverage at each pixel's centre.
std::vector<uint8_t> window_icon() {
  constexpr int n = kWindowIconSide;
  std::vector<uint8_t> px(n * n * 4, 0);
  // Projects the point onto the line from a to b; clamping t to 0..1 makes the distance beyond an
  // end the distance to that end. The two ends must differ, or the division is by zero.
  auto segment_distance = [](double x, double y, double ax, double ay, double bx, double by) {
    double dx = bx - ax, dy = by - ay;
    double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
  };
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      double cx = x + 0.5, cy = y + 0.5;
      // Coverage fades over one pixel around radius 15.5: a centre 15 away gives 1, 15.5 gives
      // 0.5, 16 gives 0.
      double disc = std::clamp(15.5 - std::hypot(cx - 16, cy - 16) + 0.5, 0.0, 1.0);
      double stroke = std::min(segment_distance(cx, cy, 9, 9, 16, 24), segment_distance(cx, cy, 23, 9, 16, 24));
      // The nearer of the V's two arms counts, 2.2 pixels to each side of its line: full up to
      // 1.7, half at 2.2, none from 2.7.
      double v = std::clamp(2.2 - stroke + 0.5, 0.0, 1.0);
      uint8_t* p = &px[(y * n + x) * 4];
      // v mixes each channel from the disc's blue at 0 to white at 1. The colour is not multiplied
      // by the disc's coverage, which goes into alpha alone.
      p[0] = static_cast<uint8_t>(std::lround(0x3b + (255 - 0x3b) * v));
      p[1] = static_cast<uint8_t>(std::lround(0x5b + (255 - 0x5b) * v));
      p[2] = static_cast<uint8_t>(std::lround(0xdb + (255 - 0xdb) * v));
      p[3] = static_cast<uint8_t>(std::lround(255 * disc));
    }
  return px;
}

}  // namespace

Config built_in_config() {
  Config c;
  c.product_name = "Vesk";
  c.identifier = "io.vesk.app.desktop";
  c.version = built_in_version();
  c.package = {"Vesk", c.version, "Vesk", "Vesk — meeting notes on a laptop", "desktop"};

  auto& w = c.main_window;
  w.label = "main";
  w.url = "index.html";
  w.title = "Vesk";
  w.width = 1100;
  w.height = 720;
  w.min_width = 720;
  w.min_height = 520;

  c.pages = {"http://localhost:1430/", "../dist"};
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.window_icon = window_icon();

  c.update_host = VESK_UPDATE_HOST;
  c.update_base = "https://" + c.update_host + "/updates/";
  c.soniox_host = "stt-rt.soniox.com";
  c.elevenlabs_host = "api.elevenlabs.io";
  // A test build may name a feed of its own (a fake one on this machine); every other build
  // asks the maker's server.
  const std::string endpoint = VESK_UPDATE_ENDPOINT;
  // The doubled braces stay in the address as written; nothing here fills them in.
  c.updater.endpoints = {endpoint.empty() ? c.update_base + "{{target}}/{{arch}}/{{current_version}}" : endpoint};
  c.updater.loopback_http = VESK_UPDATER_LOOPBACK_HTTP;
  c.updater.public_key = VESK_UPDATER_PUBKEY;
  c.content_security_policy = std::nullopt;
  c.capabilities = built_in_capabilities();
  return c;
}

}  // namespace vesk::web
