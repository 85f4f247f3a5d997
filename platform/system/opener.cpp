/*
 * Decides by scheme alone whether an address may go to the system, and words the failure when the
 * system's opener refuses one.
 */
#include "platform/system/opener.h"

#include <array>

namespace vesk::platform {

bool opener_may_open(std::string_view url) {
  // A NUL would end the address the system reads before the one that was checked.
  if (url.find('\0') != std::string_view::npos) return false;
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  // Only ASCII letters are lowered, by hand, so the locale cannot change the result.
  for (char& c : scheme)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  static constexpr std::array<std::string_view, 5> kSchemes = {"http", "https", "mailto", "tel", "ms-settings"};
  // The whole scheme must match, so "httpx:" or a leading space is refused.
  for (std::string_view s : kSchemes)
    if (scheme == s) return true;
  return false;
}

std::string opener_failure_text(uintptr_t answer) {
  // ShellExecuteW's answers of 32 and below, as its documentation lists them.
  const char* meaning = nullptr;
  switch (answer) {
    case 0: meaning = "the system is out of memory or resources"; break;
    case 2: meaning = "the file was not found"; break;
    case 3: meaning = "the path was not found"; break;
    case 5: meaning = "access was denied"; break;
    case 8: meaning = "there was not enough memory"; break;
    case 11: meaning = "the program file is not valid"; break;
    case 26: meaning = "a sharing violation occurred"; break;
    case 27: meaning = "the association is incomplete or not valid"; break;
    case 28: meaning = "the DDE request timed out"; break;
    case 29: meaning = "the DDE transaction failed"; break;
    case 30: meaning = "other DDE transactions were busy"; break;
    case 31: meaning = "no program is associated with it"; break;
    case 32: meaning = "a library was not found"; break;
    // An answer without a case, such as 1, leaves `meaning` null, and the text ends with the bare
    // number.
    default: break;
  }
  std::string text = "cannot open the address: the system's opener answered " + std::to_string(answer);
  if (meaning) text += std::string(" (") + meaning + ")";
  return text;
}

}  // namespace vesk::platform
