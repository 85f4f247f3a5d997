// Goal: the speech classifier's own work over a piece (placing each window, the run through
// our engine adapter, the output checks, the score) takes at most 1.2 × bare engine runs of
// the same model over the same windows with the same engine options.
//
// One run classifies 300 s of one channel pair (615 windows × 2) with the embedded model, and
// runs the engine bare over the same windows, pinned to one core. Decimation is its own line:
// it counts toward the scan worker's goal, not this one.
#include <benchmark/benchmark.h>
#include <onnxruntime_c_api.h>
#include <sched.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "capture/day_model.h"
#include "capture/day_model_engine.h"

namespace vesk::capture {
namespace {

using Seconds = std::chrono::duration<double>;
constexpr size_t kPieceSamples = 300 * 48000;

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

// The engine alone: one session from the same bytes with the same options, the same windows
// copied into one input tensor, one run each, the output released.
class BareEngine {
 public:
  BareEngine() {
    api_ = OrtGetApiBase()->GetApi(ORT_API_VERSION);
    ok(api_->CreateEnv(ORT_LOGGING_LEVEL_FATAL, "vesk-bench", &env_));
    ok(api_->CreateSessionOptions(&options_));
    if (!SoundEngine::configure(options_)) std::abort();
    const auto model = embedded_sound_model();
    ok(api_->CreateSessionFromArray(env_, model.data(), model.size(), options_, &session_));
    ok(api_->CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &memory_));
    const int64_t dims[1] = {int64_t(kWindowLength)};
    ok(api_->CreateTensorWithDataAsOrtValue(memory_, input_.data(), input_.size() * sizeof(float), dims, 1,
                                            ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &input_value_));
  }
  ~BareEngine() {
    api_->ReleaseValue(input_value_);
    api_->ReleaseMemoryInfo(memory_);
    api_->ReleaseSession(session_);
    api_->ReleaseSessionOptions(options_);
    api_->ReleaseEnv(env_);
  }

  void run_windows(std::span<const float> x) {
    const char* in[1] = {"waveform_binary"};
    const char* out[1] = {"tower0/network/layer32/final_output"};
    const OrtValue* inputs[1] = {input_value_};
    for (size_t s : window_starts(x.size())) {
      std::memcpy(input_.data(), x.data() + s, kWindowLength * sizeof(float));
      OrtValue* output = nullptr;
      ok(api_->Run(session_, nullptr, in, inputs, 1, out, 1, &output));
      void* data = nullptr;
      ok(api_->GetTensorMutableData(output, &data));
      benchmark::DoNotOptimize(static_cast<float*>(data)[0]);
      api_->ReleaseValue(output);
    }
  }

 private:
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
  OrtValue* input_value_ = nullptr;
  std::vector<float> input_ = std::vector<float>(kWindowLength);
};

void BM_ClassifierAgainstBareEngine(benchmark::State& state) {
  const auto left = decimate_to_16k(piece().left);
  const auto right = decimate_to_16k(piece().right);
  SoundClassifier& classifier = embedded_sound_classifier();
  if (!classifier.load_sound_model()) {
    state.SkipWithError("the embedded model would not load");
    return;
  }
  BareEngine bare;
  // Both roads once untimed, so neither pays for first-run set-up inside the engine.
  bare.run_windows(left);
  benchmark::DoNotOptimize(classifier.classify_16k(left));
  double bare_total = 0, ours_total = 0;
  size_t windows = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    bare.run_windows(left);
    bare.run_windows(right);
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
  state.SetLabel(ratio <= 1.2 ? "goal met: classifier <= 1.2x bare runs"
                              : "GOAL MISSED: classifier > 1.2x bare runs");
}
BENCHMARK(BM_ClassifierAgainstBareEngine)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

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
  return 0;
}
