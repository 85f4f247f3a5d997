// The built-in configuration: the product's names, the main window, the pages and the updater.
// (The permission sets it carries are checked through the running shell, in the app tests.)
#include "web/config/config.h"

#include <gtest/gtest.h>

#include "tests/web/base64.h"

namespace vesk::web {
namespace {

TEST(Config, BuiltInValues) {
  Config c = built_in_config();
  EXPECT_EQ(c.product_name, "Vesk");
  EXPECT_EQ(c.identifier, "io.vesk.app.desktop");
  EXPECT_EQ(c.version.text(), "0.2.247");
  EXPECT_EQ(c.package.name, "Vesk");
  EXPECT_EQ(c.package.authors, "Vesk");
  EXPECT_EQ(c.package.description, "Vesk — meeting notes on a laptop");
  EXPECT_EQ(c.package.package_name, "desktop");
  EXPECT_EQ(c.package.version, (Version{0, 2, 247}));
  const auto& w = c.main_window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Vesk");
  EXPECT_EQ(w.width, 1100);
  EXPECT_EQ(w.height, 720);
  EXPECT_EQ(w.min_width, 720);
  EXPECT_EQ(w.min_height, 520);
  EXPECT_EQ(c.pages.development_url, "http://localhost:1430/");
  EXPECT_EQ(c.pages.distribution, "../dist");
  EXPECT_EQ(c.bundle_icons.size(), 5u);
  EXPECT_EQ(c.bundle_icons[2], "icons/128x128@2x.png");
  EXPECT_EQ(c.window_icon.size(), 4096u);
  EXPECT_FALSE(c.content_security_policy);
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  const std::string& endpoint = c.updater.endpoints[0];
  EXPECT_TRUE(endpoint.ends_with("/updates/{{target}}/{{arch}}/{{current_version}}")) << endpoint;
  // The maker's feed over https; only a test build names a feed of its own on this machine.
  if (c.updater.loopback_http)
    EXPECT_EQ(endpoint.rfind("http://127.0.0.1:", 0), 0u) << endpoint;
  else
    EXPECT_EQ(endpoint, "https://" + c.update_host + "/updates/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_EQ(c.update_base, "https://" + c.update_host + "/updates/");
}

using vesk::testing::unbase64;

TEST(Config, UpdaterKeyIsAMinisignPublicKeyBlock) {
  const std::string key = built_in_config().updater.public_key;
  EXPECT_EQ(key.size(), 152u);
  std::string block = unbase64(key);
  auto nl = block.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(block.rfind("untrusted comment: ", 0), 0u);
  std::string line = block.substr(nl + 1);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  std::string raw = unbase64(line);
  ASSERT_EQ(raw.size(), 42u);  // "Ed", the key id, the Ed25519 key
  EXPECT_EQ(raw.substr(0, 2), "Ed");
}

}  // namespace
}  // namespace vesk::web
