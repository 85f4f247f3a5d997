// The two flags an idle install and a dictation press use to keep out of each other's way.
// The install raises `updating` and only then reads `dictation_starts`; a press increments
// `dictation_starts` and only then reads `updating`. Every access is sequentially consistent,
// so at least one side always sees the other.
#pragma once

#include <atomic>
#include <cstdint>

namespace vesk::app {

struct InstallHandshake {
  static constexpr const char* kStateName = "InstallHandshake";
  std::atomic<bool> updating{false};
  std::atomic<uint64_t> dictation_starts{0};
};

// The dictation side: one per trigger press being handled, for as long as it is handled.
class DictationPress {
 public:
  explicit DictationPress(InstallHandshake& h) : h_(h) {
    h_.dictation_starts.fetch_add(1, std::memory_order_seq_cst);
    blocked_ = h_.updating.load(std::memory_order_seq_cst);
  }
  ~DictationPress() { h_.dictation_starts.fetch_sub(1, std::memory_order_seq_cst); }
  DictationPress(const DictationPress&) = delete;
  DictationPress& operator=(const DictationPress&) = delete;
  // An install is under way: the press must start nothing.
  bool blocked_by_update() const { return blocked_; }

 private:
  InstallHandshake& h_;
  bool blocked_;
};

}  // namespace vesk::app
