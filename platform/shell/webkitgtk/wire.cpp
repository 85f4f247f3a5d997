/*
 * Copies a script message's string into a std::string; a value of another type gives an empty one.
 */
#include "platform/shell/webkitgtk/host.h"

namespace vesk::shell {

std::string message_text(WebKitJavascriptResult* result) {
  JSCValue* v = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(v)) return {};
  char* s = jsc_value_to_string(v);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

}  // namespace vesk::shell
