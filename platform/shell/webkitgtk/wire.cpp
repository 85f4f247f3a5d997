#include "common/json.h"
#include "platform/shell/webkitgtk/host.h"

namespace vesk::shell {

std::string take_script(const std::string& text) {
  // The text goes as one JSON string with every non-ASCII character escaped, so nothing in it
  // can end the script early.
  return "window.__VESK_IPC__&&window.__VESK_IPC__.__take(" + json(text).dump(-1, ' ', true) + ")";
}

std::string message_text(WebKitJavascriptResult* result) {
  JSCValue* v = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(v)) return {};
  char* s = jsc_value_to_string(v);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

}  // namespace vesk::shell
