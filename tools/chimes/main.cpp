// Writes the dictation's start and stop chimes as a C++ source: one byte array holding two
// complete WAV files (44.1 kHz, stereo, 16-bit PCM), the start chime first. Both are made here
// from a few bell-like partials, so the program carries no recorded sound.
//
// Usage: chimes <output.cpp> <symbol>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
constexpr double kTwoPi = 6.283185307179586;

struct Note {
  double hz;
  double starts;  // seconds
  double decay;   // time constant, seconds
  double level;   // of full scale
};

// One tone that rises in 3 ms and falls away exponentially, with a quiet octave partial.
double note_at(const Note& n, double t) {
  const double u = t - n.starts;
  if (u < 0) return 0.0;
  const double attack = u < 0.003 ? u / 0.003 : 1.0;
  const double body = std::sin(kTwoPi * n.hz * u) + 0.18 * std::sin(kTwoPi * 2.0 * n.hz * u);
  return n.level * attack * std::exp(-u / n.decay) * body;
}

std::vector<int16_t> render(const std::vector<Note>& notes, size_t frames) {
  std::vector<int16_t> samples;
  samples.reserve(frames);
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i) / kRate;
    double v = 0.0;
    for (const Note& n : notes) v += note_at(n, t);
    // The last 8 ms fade to silence, so the file ends without a click.
    const double left = double(frames - i) / kRate;
    if (left < 0.008) v *= left / 0.008;
    v = std::fmax(-1.0, std::fmin(1.0, v));
    samples.push_back(int16_t(std::lround(v * 32767.0)));
  }
  return samples;
}

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put_tag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// A canonical 44-byte header and the mono samples on both channels.
std::vector<uint8_t> stereo_wav(const std::vector<int16_t>& mono) {
  const uint32_t data = uint32_t(mono.size() * 4);
  std::vector<uint8_t> out;
  put_tag(out, "RIFF");
  put32(out, 36 + data);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put32(out, 16);
  put16(out, 1);       // PCM
  put16(out, 2);       // channels
  put32(out, 44100);   // frames per second
  put32(out, 176400);  // bytes per second
  put16(out, 4);       // block align
  put16(out, 16);      // bits per sample
  put_tag(out, "data");
  put32(out, data);
  for (int16_t s : mono) {
    put16(out, uint16_t(s));
    put16(out, uint16_t(s));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: chimes <output.cpp> <symbol>\n");
    return 2;
  }
  // Start: a rising fourth (E5 to A5); stop: the same notes falling, with a longer tail.
  const auto start = stereo_wav(render({{659.26, 0.0, 0.035, 0.22}, {880.0, 0.060, 0.045, 0.26}}, 7952));
  const auto stop = stereo_wav(render({{880.0, 0.0, 0.035, 0.22}, {659.26, 0.065, 0.060, 0.26}}, 9663));

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  const std::string symbol = argv[2];
  out << "// Written by tools/chimes at build time: the start chime (" << start.size()
      << " bytes), then the stop chime (" << stop.size() << " bytes).\n"
      << "#include <cstddef>\n\n"
      << "extern const unsigned char " << symbol << "[" << start.size() + stop.size() << "];\n"
      << "const unsigned char " << symbol << "[" << start.size() + stop.size() << "] = {";
  size_t n = 0;
  for (const auto* file : {&start, &stop})
    for (uint8_t b : *file) out << (n++ % 24 == 0 ? "\n" : "") << unsigned(b) << ",";
  out << "\n};\n";
  out.close();
  return out ? 0 : 1;
}
