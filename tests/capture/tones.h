// Helpers the capture tests share to check what a recording holds: the power of one
// frequency in a channel, and a finished track decoded by libopusfile.
#pragma once

#include <opus/opusfile.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <vector>

#include "common/file.h"

namespace vesk::capture::testing {

// The power of `freq` in one channel of interleaved stereo at 48 kHz.
inline double goertzel(const std::vector<float>& pcm, int channel, double freq) {
  const double w = 2 * std::numbers::pi * freq / 48000, k = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = size_t(channel); i < pcm.size(); i += 2) {
    const double s = pcm[i] + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// Interleaved stereo of the whole file; empty when libopusfile cannot open it.
inline std::vector<float> decode_stereo(const std::filesystem::path& file, int* channels = nullptr) {
  int err = 0;
  OggOpusFile* of = op_open_file(path_text(file).c_str(), &err);
  if (!of) return {};
  if (channels) *channels = op_channel_count(of, -1);
  std::vector<float> pcm, buf(5760 * 2);
  for (int n; (n = op_read_float(of, buf.data(), int(buf.size()), nullptr)) > 0;)
    pcm.insert(pcm.end(), buf.begin(), buf.begin() + 2 * n);
  op_free(of);
  return pcm;
}

}  // namespace vesk::capture::testing
