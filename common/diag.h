// Diagnostics: one line each on standard error. The capture engine's lines carry the
// "[vesk] " prefix; other units write their own prefix through `diag_line`. Tests swap the
// sink to read what was said.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Writes "[vesk] " + text + "\n".
void diag(std::string_view text);
// Writes text + "\n" as it stands.
void diag_line(std::string_view text);

using DiagSink = std::function<void(std::string_view line)>;
// Replaces where lines go (nullptr: standard error again); answers the previous sink.
DiagSink set_diag_sink(DiagSink sink);

// Collects every line while it lives (lines are given without their line end).
class DiagCapture {
 public:
  DiagCapture();
  ~DiagCapture();
  DiagCapture(const DiagCapture&) = delete;
  DiagCapture& operator=(const DiagCapture&) = delete;
  std::vector<std::string> lines() const;

 private:
  struct Inner;
  Inner* inner_;
  DiagSink previous_;
};

}  // namespace vesk
