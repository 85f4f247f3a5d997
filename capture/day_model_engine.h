// The ONNX inference engine as the speech classifier uses it: one process-wide engine
// environment, a model made runnable from bytes in memory, one float tensor in by position,
// the first output back by position.
//
// Every session runs on the calling thread alone (one intra-op and one inter-op thread, no
// spinning), so a scan never takes more than one core beside a running capture, with the
// graph optimized in full for the fixed input length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "common/result.h"

struct OrtApi;
struct OrtApiBase;
struct OrtSession;
struct OrtSessionOptions;
struct OrtValue;
struct OrtMemoryInfo;

namespace vesk::capture {

// Opens the engine's library at `library` and answers its entry. The failure reads "the
// inference engine could not be opened: " and the system's reason (a missing library, or one
// that a library it needs is missing for).
Result<const OrtApiBase*> open_engine_library(const std::filesystem::path& library);

// What one run answered: the first output's element type (the engine's name for it, "float"
// for 32-bit floats), its number of elements, and its numbers when they are floats.
struct EngineOutput {
  bool is_float_tensor = false;
  std::string element_type;  // "float", "int64", "double", … or "a sequence" for a non-tensor
  size_t count = 0;
  std::span<const float> floats;  // valid until the next run
};

class SoundEngine {
 public:
  // Reads the model from `model` (not kept), makes sure its first input is a float tensor of
  // one dimension that is `input_length` or free (a free one is fixed to `input_length`
  // before the graph is optimized), and makes it runnable. The failure is the engine's text,
  // or ours naming what the model has.
  static Result<std::unique_ptr<SoundEngine>> load(std::span<const uint8_t> model,
                                                   size_t input_length);
  ~SoundEngine();
  SoundEngine(const SoundEngine&) = delete;
  SoundEngine& operator=(const SoundEngine&) = delete;

  // The input buffer the next run reads: `input_length` floats.
  std::span<float> input() { return {input_.get(), input_length_}; }
  // Runs the model on `input()`. The failure is the engine's text.
  Result<EngineOutput> run();

  // The engine's version string ("1.30.0"); empty when its library could not be opened.
  static std::string version();
  // The engine's function table, or null when its library could not be opened.
  static const OrtApi* api();
  // The session options every session of ours is made with (the benchmark's bare runs too).
  // Failure: the engine's text.
  static Status configure(OrtSessionOptions* options);

 private:
  SoundEngine() = default;
  OrtSession* session_ = nullptr;
  OrtMemoryInfo* memory_ = nullptr;
  OrtValue* input_value_ = nullptr;
  OrtValue* output_value_ = nullptr;
  std::unique_ptr<float[]> input_;
  size_t input_length_ = 0;
  std::string input_name_;
  std::string output_name_;
};

}  // namespace vesk::capture
