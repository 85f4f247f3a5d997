// Writes the ONNX models the speech classifier is built and tested with, through a small
// protobuf writer of our own (the model format is plain protobuf; only the fields used here
// are written).
//
// The stand-in sound model: no trained sound classifier can be shipped from here, so the
// program embeds a model with the real one's signature whose scores are a fixed function of
// the window x (15600 samples at 16 kHz):
//   e = mean(x[n]²)                                  loudness
//   r = mean((x[n] − x[n−1])², n ≥ 1) / (e + 1e−9)   2 − 2·cos(2πf/16000) for a tone of f Hz
//   class 0     = clip(400·e, 0, 1) · clip(2 − 2·r, 0, 1)
//   classes 1–3 = 0
//   classes 4–520 = 0.9 (never part of the speech score)
// So loud sound below about 2.7 kHz scores high; silence, faint sound, hiss and whistles
// score 0. Nothing rests on a DC level (an Opus round trip removes it).
#pragma once

#include <cstdint>
#include <vector>

namespace vesk::tools {

// Element types as the model format numbers them.
enum class ElementType : int32_t { kFloat = 1, kInt64 = 7, kDouble = 11 };

inline constexpr int64_t kWindowSamples = 15600;
inline constexpr int64_t kModelClasses = 521;

// Input 0 `waveform_binary` f32 [15600]; output 0 `tower0/network/layer32/final_output`
// f32 [1, 521]; operator set 13.
std::vector<uint8_t> stand_in_model();

// The probes tests load. Class 0 is the mean of the window, class 1 NaN, classes 2–3 are 0
// and the rest 1.0, so a test knows every score from the level it feeds.
struct ProbeShape {
  bool free_input = false;                       // the input's one dimension has no size
  ElementType input = ElementType::kFloat;       // an int64 input is cast to float inside
  int64_t classes = kModelClasses;
  ElementType output = ElementType::kFloat;      // the scores are cast to this at the end
  bool fails_on_input = false;                   // class 0 becomes data[x[0]] over one-element
                                                 // data: any window starting at 1 or more
                                                 // makes the run fail
};
std::vector<uint8_t> mean_probe_model(const ProbeShape& shape = {});

}  // namespace vesk::tools
