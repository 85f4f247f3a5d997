// Goal: the speech classifier over a piece (placing each window, the composed model's run
// through our engine adapter with the detector's 31 frames inside it, the output checks, the
// score) takes at most 1.2 × the bare voice-activity detector run frame by frame over the same
// windows with the same engine options.
//
// One run classifies 300 s of one channel pair (615 windows × 2) with the embedded model, and
// runs the detector bare over the same windows' frames, pinned to one core. Decimation is its own line:
// it counts toward the scan worker's goal, not this one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <opus/opus.h>
#include <onnxruntime_c_api.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <random>
#include <vector>

#include "capture/day_model.h"
#include "capture/day_model_engine.h"
#include "capture/day_scan.h"
#include "capture/mixer.h"
#include "capture/track.h"

namespace vesk::capture {
namespace {

using Seconds = std::chrono::duration<double>;
// kPieceSamples (300 s at 48 kHz) comes from the mixer.

// A voice-like tone that comes and goes on the left, noise on the right.
struct Piece {
  std::vector<float> left, right;
  Piece() : left(kPieceSamples), right(kPieceSamples) {
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (size_t i = 0; i < kPieceSamples; ++i) {
      const double t = double(i) / 48000;
      left[i] = float(0.1 * std::sin(2 * std::numbers::pi * 220 * t) * (0.5 + 0.5 * std::sin(2 * std::numbers::pi * 0.2 * t)));
      right[i] = noise(rng);
    }
  }
};

const Piece& piece() {
  static const Piece p;
  return p;
}

// The detector alone: Silero's own model from its file, with the classifier's engine options,
// run frame by frame over the same windows as the composed model sees them (64 zeros, the
// window, zeros to 31 frames of 512 after 64 of context), its state carried by the caller.
class BareDetector {
 public:
  BareDetector() {
    api_ = SoundEngine::api();
    if (api_ == nullptr) std::abort();
    ok(api_->CreateEnv(ORT_LOGGING_LEVEL_FATAL, "vesk-bench", &env_));
    ok(api_->CreateSessionOptions(&options_));
    if (!SoundEngine::configure(options_)) std::abort();
    ok(api_->CreateSession(env_, VESK_VAD_MODEL, options_, &session_));
    ok(api_->CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &memory_));
    const int64_t frame_dims[2] = {1, kContext + kFrame};
    ok(api_->CreateTensorWithDataAsOrtValue(memory_, frame_.data(), frame_.size() * sizeof(float), frame_dims, 2,
                                            ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &frame_value_));
    const int64_t state_dims[3] = {2, 1, 128};
    ok(api_->CreateTensorWithDataAsOrtValue(memory_, state_.data(), state_.size() * sizeof(float), state_dims, 3,
                                            ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &state_value_));
    ok(api_->CreateTensorWithDataAsOrtValue(memory_, &rate_, sizeof rate_, nullptr, 0,
                                            ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &rate_value_));
  }
  ~BareDetector() {
    for (OrtValue* v : {frame_value_, state_value_, rate_value_}) api_->ReleaseValue(v);
    api_->ReleaseMemoryInfo(memory_);
    api_->ReleaseSession(session_);
    api_->ReleaseSessionOptions(options_);
    api_->ReleaseEnv(env_);
  }

  // The mean speech probability of each window, so the work cannot be left out.
  double run_windows(std::span<const float> x) {
    const char* in[3] = {"input", "state", "sr"};
    const char* out[2] = {"output", "stateN"};
    const OrtValue* inputs[3] = {frame_value_, state_value_, rate_value_};
    double sum = 0;
    for (size_t s : window_starts(x.size())) {
      std::fill(padded_.begin(), padded_.end(), 0.0f);
      const size_t have = std::min(kWindowLength, x.size() - std::min(s, x.size()));
      std::memcpy(padded_.data() + kContext, x.data() + s, have * sizeof(float));
      std::fill(state_.begin(), state_.end(), 0.0f);
      for (size_t f = 0; f < kFrames; ++f) {
        std::memcpy(frame_.data(), padded_.data() + f * kFrame, frame_.size() * sizeof(float));
        OrtValue* outputs[2] = {nullptr, nullptr};
        ok(api_->Run(session_, nullptr, in, inputs, 3, out, 2, outputs));
        void* p = nullptr;
        ok(api_->GetTensorMutableData(outputs[0], &p));
        sum += static_cast<float*>(p)[0] / double(kFrames);
        ok(api_->GetTensorMutableData(outputs[1], &p));
        std::memcpy(state_.data(), p, state_.size() * sizeof(float));
        api_->ReleaseValue(outputs[0]);
        api_->ReleaseValue(outputs[1]);
      }
    }
    return sum;
  }

 private:
  static constexpr size_t kContext = 64, kFrame = 512, kFrames = 31;
  void ok(OrtStatus* s) {
    if (s == nullptr) return;
    std::fprintf(stderr, "engine: %s\n", api_->GetErrorMessage(s));
    std::abort();
  }
  const OrtApi* api_ = nullptr;
  OrtEnv* env_ = nullptr;
  OrtSessionOptions* options_ = nullptr;
  OrtSession* session_ = nullptr;
  OrtMemoryInfo* memory_ = nullptr;
  OrtValue* frame_value_ = nullptr;
  OrtValue* state_value_ = nullptr;
  OrtValue* rate_value_ = nullptr;
  int64_t rate_ = 16000;
  std::vector<float> padded_ = std::vector<float>(kContext + kFrames * kFrame);
  std::vector<float> frame_ = std::vector<float>(kContext + kFrame);
  std::vector<float> state_ = std::vector<float>(2 * 128);
};

void BM_ClassifierAgainstBareDetector(benchmark::State& state) {
  const auto left = decimate_to_16k(piece().left);
  const auto right = decimate_to_16k(piece().right);
  SoundClassifier& classifier = embedded_sound_classifier();
  if (!classifier.load_sound_model()) {
    state.SkipWithError("the embedded model would not load");
    return;
  }
  BareDetector bare;
  // Both roads once untimed, so neither pays for first-run set-up inside the engine.
  benchmark::DoNotOptimize(bare.run_windows(left));
  benchmark::DoNotOptimize(classifier.classify_16k(left));
  double bare_total = 0, ours_total = 0;
  size_t windows = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(bare.run_windows(left));
    benchmark::DoNotOptimize(bare.run_windows(right));
    bare_total += Seconds(std::chrono::steady_clock::now() - start).count();

    start = std::chrono::steady_clock::now();
    auto l = classifier.classify_16k(left);
    auto r = classifier.classify_16k(right);
    const double ours = Seconds(std::chrono::steady_clock::now() - start).count();
    ours_total += ours;
    if (!l || !r) {
      state.SkipWithError("the classifier failed");
      return;
    }
    windows = l->size() + r->size();
    state.SetIterationTime(ours);
  }
  const double ratio = ours_total / bare_total;
  state.counters["windows"] = double(windows);
  state.counters["bare_ms"] = 1e3 * bare_total / double(state.iterations());
  state.counters["ours_over_bare"] = ratio;
  state.SetLabel(ratio <= 1.2 ? "goal met: classifier <= 1.2x the bare detector"
                              : "GOAL MISSED: classifier > 1.2x the bare detector");
}
BENCHMARK(BM_ClassifierAgainstBareDetector)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Decimating the channel pair of one piece to 16 kHz.
void BM_DecimatePiecePair(benchmark::State& state) {
  for (auto _ : state) {
    auto l = decimate_to_16k(piece().left);
    auto r = decimate_to_16k(piece().right);
    benchmark::DoNotOptimize(l.data());
    benchmark::DoNotOptimize(r.data());
  }
  state.counters["piece_rtf"] = benchmark::Counter(300.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DecimatePiecePair)->Unit(benchmark::kMillisecond);

// The piece above as the recorder writes it (the project's encoder, our track writer), in a
// file of its own for the process's life.
const std::filesystem::path& piece_file() {
  static const std::filesystem::path path = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-scan-bench-XXXXXX").string();
    const std::filesystem::path folder = ::mkdtemp(tmpl.data());
    const std::filesystem::path file = folder / "1.ogg";
    auto opened = File::create(file, CreateMode::exclusive);
    if (!opened) std::abort();
    auto track = write_opus_headers(BufferedFile(file_sink(std::move(*opened))), piece_serial(1));
    auto enc = new_meeting_encoder();
    std::vector<float> pcm(2 * kPacketSamples);
    std::vector<unsigned char> packet(4000);
    uint64_t granule = 0;
    for (size_t at = 0; at < kPieceSamples; at += kPacketSamples) {
      for (size_t i = 0; i < kPacketSamples; ++i) {
        pcm[2 * i] = piece().left[at + i];
        pcm[2 * i + 1] = piece().right[at + i];
      }
      const int bytes = opus_encode_float(enc->get(), pcm.data(), int(kPacketSamples), packet.data(), int(packet.size()));
      granule += kPacketSamples;
      if (bytes > 0) (void)track->write_opus_packet(std::span(packet.data(), size_t(bytes)), granule);
    }
    (void)track->flush_track(granule);
    return file;
  }();
  return path;
}

// The scan child's work in this process: a fresh classifier (so the model loads every time),
// reading and decoding the piece, decimating and classifying both channels.
// Goal: at most 10 s for the 300 s piece on one core (the parent holds a child to 180 s).
void BM_ScanPieceAsTheChildDoes(benchmark::State& state) {
  const auto& file = piece_file();
  const std::span<const uint8_t> model = embedded_sound_model();
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    SoundClassifier classifier(std::vector<uint8_t>(model.begin(), model.end()));
    const Scanned s = scan_piece(file, classifier);
    if (!s.left || !s.right) {
      state.SkipWithError("the scan failed");
      return;
    }
    benchmark::DoNotOptimize(s.left->data());
    total += Seconds(std::chrono::steady_clock::now() - start).count();
  }
  state.SetLabel(total / double(state.iterations()) <= 10.0 ? "goal met: <= 10 s a piece" : "GOAL MISSED: > 10 s a piece");
}
BENCHMARK(BM_ScanPieceAsTheChildDoes)->Iterations(3)->Unit(benchmark::kMillisecond);

// Beside it: `spawn_scan` of the real program on the same piece, start to answer.
void BM_SpawnScanOfTheRealChild(benchmark::State& state) {
  const auto& file = piece_file();
  for (auto _ : state) {
    auto s = spawn_scan(file, {.program = VESK_PROGRAM});
    if (!s || !s->left) {
      state.SkipWithError("the child gave no answer");
      return;
    }
  }
}
BENCHMARK(BM_SpawnScanOfTheRealChild)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesk::capture

int main(int argc, char** argv) {
  // One core, as the scan child has beside a running capture.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  if (sched_setaffinity(0, sizeof(one), &one) != 0) std::perror("sched_setaffinity");
  const std::string version = vesk::capture::SoundEngine::version();
  std::printf("ONNX Runtime %s\n", version.c_str());
  benchmark::AddCustomContext("onnxruntime", version);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(vesk::capture::piece_file().parent_path(), ec);
  return 0;
}
