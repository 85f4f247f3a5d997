// What both systems' file layers share: the failure's text, writing a whole buffer, and the
// tests' refusals.
#include "common/file.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "common/file_fault.h"

namespace vesk {

std::string FileError::text() const { return fmt::format("{} (os error {})", message, code); }

FileStatus File::write_all(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    auto n = write(bytes);
    if (!n) return std::move(n).take_error();
    // If 10 bytes are given and the write takes 4, the next round offers the last 6.
    bytes = bytes.subspan(*n);
  }
  return FileDone{};
}

FileStatus File::write_all(std::string_view bytes) {
  return write_all(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

namespace {

struct Fault {
  FileOp op;
  std::filesystem::path under;
  int64_t code;
};
// Lets calls skip the mutex and the path work while no fault is set.
std::atomic<bool> armed{false};
std::mutex fault_mutex;  // guards fault
std::optional<Fault> fault;

// Compares whole components, not characters: "/a/b" holds "/a/b/c" and "/a/b" itself, but not
// "/a/bc".
bool inside(const std::filesystem::path& path, const std::filesystem::path& under) {
  auto [end, _] = std::mismatch(under.begin(), under.end(), path.begin(), path.end());
  return end == under.end();
}

}  // namespace

FileFault::FileFault(FileOp op, std::filesystem::path under, int64_t code) {
  std::lock_guard<std::mutex> l(fault_mutex);
  fault = Fault{op, under.lexically_normal(), code};
  armed.store(true, std::memory_order_release);
}

FileFault::~FileFault() {
  std::lock_guard<std::mutex> l(fault_mutex);
  fault.reset();
  armed.store(false, std::memory_order_release);
}

int64_t injected_fault(FileOp op, const std::filesystem::path& path) {
  if (!armed.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> l(fault_mutex);
  // The fault is looked at again under the lock, since it may have ended after the flag was read.
  // Paths are compared as normalized text: links are not resolved, and a relative path does not
  // match an absolute one.
  if (!fault || fault->op != op || !inside(path.lexically_normal(), fault->under)) return 0;
  return fault->code;
}

}  // namespace vesk
