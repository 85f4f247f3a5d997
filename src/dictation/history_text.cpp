#include "src/dictation/history_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/utf8.h"

namespace vesk::dictation {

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

Result<std::optional<std::string>> read_text_file(const std::filesystem::path& file) {
  std::string text;
  if (int e = read_bytes(file, text)) {
    if (e == ENOENT) return std::optional<std::string>();
    return fail(describe_error(e));
  }
  if (!is_valid_utf8(text)) return fail("the file is not valid UTF-8");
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
