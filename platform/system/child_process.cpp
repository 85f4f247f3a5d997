#include "platform/system/child_process.h"

namespace vesk::platform {

std::string windows_command_line(const std::vector<std::string>& args) {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line.push_back(' ');
    const std::string& a = args[i];
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += a;
      continue;
    }
    line.push_back('"');
    size_t backslashes = 0;
    for (char c : a) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      // Backslashes are literal unless a quote follows them: then each is doubled, and the
      // quote itself is escaped.
      line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      line.push_back(c);
    }
    // The closing quote follows: the backslashes before it are doubled so it stays a quote.
    line.append(backslashes * 2, '\\');
    line.push_back('"');
  }
  return line;
}

}  // namespace vesk::platform
