#include "src/dictation/history_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>

#include "common/diag.h"
#include "common/utf8.h"

namespace vesk::dictation {
namespace {

// How many unreadable lines each history file was last reported with, so that a file read at
// every listing is told about once, and again only when its count changes.
std::mutex told_lock;
std::map<std::filesystem::path, size_t> told_unreadable;

void tell_unreadable(const std::filesystem::path& file, size_t unreadable) {
  {
    std::lock_guard<std::mutex> held(told_lock);
    size_t& told = told_unreadable[file];
    if (told == unreadable) return;
    told = unreadable;
  }
  if (unreadable == 0) return;
  diag_line("vesk: " + std::to_string(unreadable) +
            (unreadable == 1 ? " line of the dictation history is not UTF-8; it is passed over"
                             : " lines of the dictation history are not UTF-8; they are passed over"));
}

}  // namespace

const std::string* text_member(const json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

std::string describe_error(int error) { return std::generic_category().message(error); }

int read_bytes(const std::filesystem::path& file, std::string& out) {
  out.clear();
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buffer[64 * 1024];
  int error = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    error = errno;
    break;
  }
  ::close(fd);
  return error;
}

bool is_readable_line(std::string_view line) { return is_valid_utf8(line); }

Result<std::optional<std::string>> read_history_text(const std::filesystem::path& file) {
  std::string text;
  if (int e = read_bytes(file, text)) {
    if (e == ENOENT) return std::optional<std::string>();
    return fail(describe_error(e));
  }
  size_t unreadable = 0;
  if (!is_valid_utf8(text))
    for (std::string_view line : history_lines(text))
      if (!is_readable_line(line)) ++unreadable;
  tell_unreadable(file, unreadable);
  return std::optional<std::string>(std::move(text));
}

std::vector<std::string_view> history_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace vesk::dictation
