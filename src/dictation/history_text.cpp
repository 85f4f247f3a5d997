/*
 * Reads a whole history file into memory and cuts it into lines that are views of that text, so
 * the text must outlive them. Bytes that are not UTF-8 do not hold the text back; its readers test
 * each line. The number of such lines is remembered per path for the run, behind a mutex.
 */
#include "src/dictation/history_text.h"

#include <map>
#include <mutex>

#include "common/diag.h"
#include "common/file.h"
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
    // A path not seen before enters as 0, so a first read without unreadable lines returns at
    // once. Counts of 2, 2 and 3 are told twice in all.
    size_t& told = told_unreadable[file];
    if (told == unreadable) return;
    told = unreadable;
  }
  // A fall to 0 is stored but not announced. The lock is already released, so printing holds up no
  // other reader.
  if (unreadable == 0) return;
  diag_line("vesk: " + std::to_string(unreadable) +
            (unreadable == 1 ? " line of the dictation history is not UTF-8; it is passed over"
                             : " lines of the dictation history are not UTF-8; they are passed over"));
}

}  // namespace

// The pointer leads into `record` and is good only while that lives unchanged.
const std::string* text_member(const json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

std::string describe_error(int error) { return system_message(error); }

bool is_missing(int error) { return system_error(error).is(FileErrorKind::not_found); }

// After a failed read `out` still holds the bytes that came before it, so it counts only when the
// answer is 0.
int read_bytes(const std::filesystem::path& file, std::string& out) {
  out.clear();
  auto opened = File::open_read(file);
  if (!opened) return static_cast<int>(opened.failure().code);
  char buffer[64 * 1024];
  for (;;) {
    auto n = opened->read(std::span<char>(buffer));
    if (!n) return static_cast<int>(n.failure().code);
    if (*n == 0) return 0;
    out.append(buffer, *n);
  }
}

bool is_readable_line(std::string_view line) { return is_valid_utf8(line); }

Result<std::optional<std::string>> read_history_text(const std::filesystem::path& file) {
  std::string text;
  if (int e = read_bytes(file, text)) {
    if (is_missing(e)) return std::optional<std::string>();
    return fail(describe_error(e));
  }
  size_t unreadable = 0;
  // Testing the whole text first spares a valid file the cutting. No longer UTF-8 sequence
  // contains the byte of "\n", so cutting there never breaks a valid letter.
  if (!is_valid_utf8(text))
    for (std::string_view line : history_lines(text))
      if (!is_readable_line(line)) ++unreadable;
  tell_unreadable(file, unreadable);
  return std::optional<std::string>(std::move(text));
}

// "a\r\n\nb" gives "a", "" and "b"; an empty text gives no lines.
std::vector<std::string_view> history_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      // A last piece without "\n" keeps its "\r".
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
