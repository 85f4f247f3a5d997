/*
 * Checks JSON values by type before converting them, so a wrong type becomes a worded failure
 * instead of an exception from the JSON library.
 */
#include "src/windows/companion_args.h"

namespace vesk::windows {

Result<double> typed_number(const json& v) {
  if (!v.is_number()) return fail(shell::invalid_type_reason(v, "f64"));
  return v.get<double>();
}

Result<std::vector<std::string>> typed_texts(const json& v) {
  if (!v.is_array()) return fail(shell::invalid_type_reason(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  // The first item that is not text fails the whole list; an empty array gives an empty list.
  for (const json& item : v) {
    auto text = shell::typed_text(item);
    if (!text) return std::move(text).take_error();
    out.push_back(std::move(*text));
  }
  return out;
}

Result<double> companion_number(const shell::Args& args, std::string_view key) {
  return shell::TypedArgs(args).value(key, typed_number);
}

}  // namespace vesk::windows
