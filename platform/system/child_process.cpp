#include "platform/system/child_process.h"

#include <utility>

namespace vesk::platform {

// What the two systems share of a child's ownership; release() is each system's own. A
// handle of -1 is none on both.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : id_(std::exchange(other.id_, 0)),
      handle_(std::exchange(other.handle_, -1)),
      running_(std::exchange(other.running_, false)),
      exit_code_(other.exit_code_),
      output_(std::move(other.output_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    id_ = std::exchange(other.id_, 0);
    handle_ = std::exchange(other.handle_, -1);
    running_ = std::exchange(other.running_, false);
    exit_code_ = other.exit_code_;
    output_ = std::move(other.output_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }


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
