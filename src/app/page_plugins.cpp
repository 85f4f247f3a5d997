#include "src/app/page_plugins.h"

#include "common/json.h"

namespace vesk::app {

shell::Plugin init_device_plugin(const DeviceFacts& facts) {
  // `json` writes its keys sorted, which is the order the pages expect.
  json object = json::object();
  auto put = [&](const char* key, const std::optional<std::string>& value) {
    if (value && !value->empty()) object[key] = *value;
  };
  put("os", facts.os);
  put("os_version", facts.os_version);
  put("model", facts.model);
  std::string text;
  try {
    text = object.dump();
  } catch (const json::exception&) {
    text = "{}";  // a fact that is not valid UTF-8
  }
  shell::Plugin p;
  p.name = "veskdevice";
  p.page_script = "window.__VESK_DEVICE__ = " + text + ";";
  return p;
}

shell::Plugin init_flavour_plugin() {
  shell::Plugin p;
  p.name = "flavour";
  // Defined without `writable`, so a page cannot change its flavour afterwards.
  p.page_script = std::string("Object.defineProperty(window, '__VESK_DISTRIBUTION__', { value: '") + "direct" + "' });";
  return p;
}

}  // namespace vesk::app
