/*
 * Both writers hand a finished line to one emitter, which passes it to the installed sink or else
 * to standard error. The mutex that guards swapping the sink stays held while the sink runs. A
 * sink must therefore neither write diagnostics nor swap the sink itself.
 */
#include "common/diag.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace vesk {
namespace {

std::mutex sink_mutex;
DiagSink& current_sink() {
  static DiagSink sink;
  return sink;
}

void emit(std::string line) {
  std::lock_guard<std::mutex> l(sink_mutex);
  if (auto& sink = current_sink()) {
    sink(line);
    return;
  }
  line.push_back('\n');
  // One write per line so lines from several threads never interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void diag(std::string_view text) {
  std::string line = "[vesk] ";
  line.append(text);
  emit(std::move(line));
}

void diag_line(std::string_view text) { emit(std::string(text)); }

DiagSink set_diag_sink(DiagSink sink) {
  std::lock_guard<std::mutex> l(sink_mutex);
  return std::exchange(current_sink(), std::move(sink));
}

struct DiagCapture::Inner {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

DiagCapture::DiagCapture() : inner_(new Inner) {
  Inner* inner = inner_;
  previous_ = set_diag_sink([inner](std::string_view line) {
    std::lock_guard<std::mutex> l(inner->mutex);
    inner->lines.emplace_back(line);
  });
}

// Putting the old sink back waits for the emitter's mutex, so no line is still being collected
// when the buffer is deleted. Nested captures must end in reverse order.
DiagCapture::~DiagCapture() {
  set_diag_sink(std::move(previous_));
  delete inner_;
}

std::vector<std::string> DiagCapture::lines() const {
  std::lock_guard<std::mutex> l(inner_->mutex);
  return inner_->lines;
}

}  // namespace vesk
