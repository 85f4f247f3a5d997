// The embedded sound model against a labelled set of sounds made here: speech spoken by
// espeak-ng (English, German, French) and flite (English) at a normal and a low level and
// over noise, and, each the length of a whole piece, sounds that are not speech (a tone, a
// mains hum, white and pink noise, a chord, silence). Each sound is written as a piece, the
// sound on the left, and judged as the day judges a piece: speech when any window scores
// above the threshold. Each case prints its highest window beside the stand-in model's, which
// scores any loud low sound as speech.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "capture/day_model.h"
#include "capture/day_runner.h"
#include "capture/day_scan.h"
#include "tests/capture/day_track_files.h"
#include "tests/capture/track_files.h"
#include "tools/sound_model/writer.h"

namespace vesk::capture {
namespace {

using testing::TempFolder;

constexpr double kRate = 48000;

// Runs a shell command and answers its standard output, or nothing when it failed.
std::optional<std::string> run(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// A speech synthesiser's words as samples at 48 kHz, through sox.
std::vector<float> spoken(const std::filesystem::path& dir, const std::string& synthesiser) {
  const auto wav = dir / "spoken.wav";
  if (!run(synthesiser + " '" + wav.string() + "' >/dev/null 2>&1")) {
    ADD_FAILURE() << "could not run: " << synthesiser << " (scripts/setup installs espeak-ng, flite and sox)";
    return {};
  }
  auto raw = run("sox '" + wav.string() + "' -t raw -r 48000 -e floating-point -b 32 -c 1 - 2>/dev/null");
  if (!raw || raw->empty()) {
    ADD_FAILURE() << "sox could not read what " << synthesiser << " said";
    return {};
  }
  std::vector<float> x(raw->size() / sizeof(float));
  std::memcpy(x.data(), raw->data(), x.size() * sizeof(float));
  return x;
}

double rms(const std::vector<float>& x) {
  double e = 0;
  for (float v : x) e += double(v) * v;
  return x.empty() ? 0.0 : std::sqrt(e / double(x.size()));
}

std::vector<float> scaled(std::vector<float> x, double gain) {
  for (float& v : x) v = float(v * gain);
  return x;
}

// Speech with white noise 10 dB below it.
std::vector<float> over_noise(std::vector<float> x) {
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, float(rms(x) / std::sqrt(10.0)));
  for (float& v : x) v = std::clamp(v + noise(rng), -1.0f, 1.0f);
  return x;
}

// A whole piece of sound, sample by sample.
template <typename F>
std::vector<float> piece_of(F f) {
  std::vector<float> x(static_cast<size_t>(kPieceSamples));
  for (size_t i = 0; i < x.size(); ++i) x[i] = f(double(i) / kRate);
  return x;
}

double sine(double hz, double t) { return std::sin(2 * std::numbers::pi * hz * t); }

std::vector<float> white_noise() {
  std::mt19937 rng(7);
  std::normal_distribution<float> n(0.0f, 0.1f);
  return piece_of([&](double) { return n(rng); });
}

// Pink noise by Paul Kellet's filter over white noise.
std::vector<float> pink_noise() {
  std::mt19937 rng(9);
  std::normal_distribution<double> n(0.0, 1.0);
  double b[7] = {};
  return piece_of([&](double) {
    const double w = n(rng);
    b[0] = 0.99886 * b[0] + w * 0.0555179;
    b[1] = 0.99332 * b[1] + w * 0.0750759;
    b[2] = 0.96900 * b[2] + w * 0.1538520;
    b[3] = 0.86650 * b[3] + w * 0.3104856;
    b[4] = 0.55000 * b[4] + w * 0.5329522;
    b[5] = -0.7616 * b[5] - w * 0.0168980;
    const double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
    b[6] = w * 0.115926;
    return float(0.02 * pink);
  });
}

const char kEnglish[] = "Good morning everyone. Let us start with the budget for next year, "
                        "and then we will talk about the new office and who moves first.";
const char kGerman[] = "Guten Morgen zusammen. Wir beginnen mit dem Haushalt für das nächste Jahr "
                       "und sprechen dann über das neue Büro und wer zuerst umzieht.";
const char kFrench[] = "Bonjour à tous. Nous commençons par le budget de l'année prochaine, "
                       "puis nous parlerons du nouveau bureau et de qui déménage en premier.";

struct Sound {
  std::string name;
  bool speech;
  std::vector<float> (*make)(const std::filesystem::path& dir);
};

std::vector<float> espeak(const std::filesystem::path& dir, const char* voice, const char* words) {
  return spoken(dir, std::string("espeak-ng -v ") + voice + " \"" + words + "\" -w");
}
std::vector<float> flite(const std::filesystem::path& dir) {
  return spoken(dir, std::string("flite -t \"") + kEnglish + "\" -o");
}

const Sound kSounds[] = {
    {"EnglishEspeak", true, [](const auto& d) { return espeak(d, "en", kEnglish); }},
    {"EnglishEspeakLow", true, [](const auto& d) { return scaled(espeak(d, "en", kEnglish), 0.1); }},
    {"EnglishEspeakOverNoise", true, [](const auto& d) { return over_noise(espeak(d, "en", kEnglish)); }},
    {"GermanEspeak", true, [](const auto& d) { return espeak(d, "de", kGerman); }},
    {"GermanEspeakLow", true, [](const auto& d) { return scaled(espeak(d, "de", kGerman), 0.1); }},
    {"GermanEspeakOverNoise", true, [](const auto& d) { return over_noise(espeak(d, "de", kGerman)); }},
    {"FrenchEspeak", true, [](const auto& d) { return espeak(d, "fr", kFrench); }},
    {"FrenchEspeakLow", true, [](const auto& d) { return scaled(espeak(d, "fr", kFrench), 0.1); }},
    {"FrenchEspeakOverNoise", true, [](const auto& d) { return over_noise(espeak(d, "fr", kFrench)); }},
    {"EnglishFlite", true, [](const auto& d) { return flite(d); }},
    {"EnglishFliteLow", true, [](const auto& d) { return scaled(flite(d), 0.1); }},
    {"EnglishFliteOverNoise", true, [](const auto& d) { return over_noise(flite(d)); }},
    {"Tone300Hz", false, [](const auto&) { return piece_of([](double t) { return float(0.3 * sine(300, t)); }); }},
    {"Hum50Hz", false,
     [](const auto&) {
       return piece_of([](double t) { return float(0.2 * sine(50, t) + 0.1 * sine(100, t) + 0.05 * sine(150, t)); });
     }},
    {"WhiteNoise", false, [](const auto&) { return white_noise(); }},
    {"PinkNoise", false, [](const auto&) { return pink_noise(); }},
    {"Chord", false,
     [](const auto&) {
       return piece_of([](double t) { return float(0.1 * (sine(261.63, t) + sine(329.63, t) + sine(392.0, t))); });
     }},
    {"Silence", false, [](const auto&) { return std::vector<float>(size_t(kPieceSamples), 0.0f); }},
};

// Test names and failures show a sound by its name.
void PrintTo(const Sound& sound, std::ostream* os) { *os << sound.name; }

int32_t highest(const Scanned& s) {
  int32_t top = 0;
  for (const auto* side : {&s.left, &s.right})
    if (*side) for (int32_t v : **side) top = std::max(top, v);
  return top;
}

class SpeechSet : public ::testing::TestWithParam<Sound> {};

TEST_P(SpeechSet, IsJudgedAsItsLabelSays) {
  const Sound& sound = GetParam();
  TempFolder dir;
  const std::vector<float> samples = sound.make(dir.path());
  ASSERT_FALSE(samples.empty());
  if (sound.speech) {
    ASSERT_GT(samples.size(), size_t(kShortPieceSec * kRate)) << "too short to be scored";
  }
  ASSERT_TRUE(testing::write_left_piece(dir / "1.ogg", samples));

  const Scanned real = scan_piece(dir / "1.ogg");
  ASSERT_FALSE(real.why) << *real.why;
  SoundClassifier stand_in_model(tools::stand_in_model());
  const Scanned stand_in = scan_piece(dir / "1.ogg", stand_in_model);
  std::printf("%s (%s, %.1f s): highest window %d; the stand-in model's %d\n", sound.name.c_str(),
              sound.speech ? "speech" : "not speech", double(samples.size()) / kRate, highest(real),
              highest(stand_in));

  EXPECT_EQ(verdict_of(real), sound.speech ? Verdict::speech : Verdict::silent);
  // Only the left carries the sound: silence is never speech.
  ASSERT_TRUE(real.right);
  EXPECT_LE(*std::max_element(real.right->begin(), real.right->end()), kSpeechScore);
}

INSTANTIATE_TEST_SUITE_P(Sounds, SpeechSet, ::testing::ValuesIn(kSounds),
                         [](const auto& info) { return info.param.name; });

// A tune of plucked notes with their overtones, two a second.
std::vector<float> tune(double seconds) {
  const double notes[] = {261.63, 329.63, 392.0, 523.25, 392.0, 329.63, 293.66, 349.23};
  std::vector<float> x(size_t(seconds * kRate));
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = double(i) / kRate;
    const double hz = notes[size_t(t * 2) % std::size(notes)];
    const double since = std::fmod(t, 0.5);
    double v = 0;
    for (int k = 1; k <= 4; ++k) v += std::sin(2 * std::numbers::pi * hz * k * since) / k;
    x[i] = float(0.2 * v * std::exp(-6 * since));
  }
  return x;
}

// The program's scan child on speech and on music, as the day's judge reads its line.
TEST(ScanLine, TheProgramHearsSpeechAndNotMusic) {
  TempFolder dir;
  const std::vector<float> speech = espeak(dir.path(), "en", kEnglish);
  ASSERT_FALSE(speech.empty());
  ASSERT_TRUE(testing::write_left_piece(dir / "speech.ogg", speech));
  ASSERT_TRUE(testing::write_left_piece(dir / "music.ogg", tune(30)));
  for (const char* name : {"speech.ogg", "music.ogg"}) {
    SCOPED_TRACE(name);
    auto line = run(std::string("'") + VESK_PROGRAM + "' --vesk-scan '" + (dir / name).string() + "' 2>/dev/null");
    ASSERT_TRUE(line && !line->empty() && line->back() == '\n');
    auto scanned = parse_scanned(std::string_view(*line).substr(0, line->size() - 1));
    ASSERT_TRUE(scanned.ok()) << *line;
    EXPECT_FALSE(scanned->why);
    EXPECT_EQ(verdict_of(*scanned), name == std::string("speech.ogg") ? Verdict::speech : Verdict::silent) << *line;
  }
}

}  // namespace
}  // namespace vesk::capture
