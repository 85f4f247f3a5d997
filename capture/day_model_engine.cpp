/*
 * Binds the ONNX runtime at run time rather than at link time: the library is opened once, its
 * function table fetched, and every engine call goes through that table. Loading a model builds on
 * this in order: environment, session options, a session, a check of the first input, then a
 * tensor laid over a buffer that the engine object owns. A run reads that buffer and leaves its
 * output owned by the object until the next run. Engine statuses become failure texts in one
 * place, and the failures of the library and the environment are remembered for the life of the
 * process.
 */
#include "capture/day_model_engine.h"

#include <onnxruntime_c_api.h>

#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "platform/system/library.h"

namespace vesk::capture {

// Where the library lies: a path compiled in by the build (engine_library.cpp).
extern const char* const kEngineLibrary;

Result<const OrtApiBase*> open_engine_library(const std::filesystem::path& library) {
  auto opened = platform::SharedLibrary::open(library);
  if (!opened) return fail("the inference engine could not be opened: " + opened.error());
  using GetApiBase = const OrtApiBase* (*)();
  auto get = reinterpret_cast<GetApiBase>(opened->find("OrtGetApiBase"));
  if (get == nullptr) return fail("the inference engine could not be opened: it has no OrtGetApiBase");
  const OrtApiBase* base = get();
  if (base == nullptr) return fail("the inference engine could not be opened: OrtGetApiBase answered nothing");
  // The library stays loaded for the process: the engine's tables point into it.
  static std::vector<platform::SharedLibrary> kept;
  // `kept` is shared by all callers, so the lock covers threads that open a library at the same
  // time. Only libraries with a usable entry get this far.
  static std::mutex kept_mutex;
  std::lock_guard<std::mutex> l(kept_mutex);
  kept.push_back(std::move(*opened));
  return base;
}

namespace {

// The engine's library, opened on first use (a scan child's first classification) and kept
// open for the life of the process; null with `engine_failure` when it could not be.
struct Engine {
  // Set even when `api` stays null, so `version` can still name a library that does not serve the
  // wanted API version.
  const OrtApiBase* base = nullptr;
  const OrtApi* api = nullptr;
  // Why `api` is null; empty after a good load.
  std::string failure;
};

const Engine& engine() {
  // The first caller runs the load and callers on other threads wait for it. A failure is kept as
  // well: a library put in place later is not tried until the process starts again.
  static const Engine loaded = [] {
    Engine e;
    auto base = open_engine_library(kEngineLibrary);
    if (!base) {
      e.failure = base.error();
      return e;
    }
    e.base = *base;
    e.api = e.base->GetApi(ORT_API_VERSION);
    if (e.api == nullptr)
      e.failure = fmt::format("the inference engine {} does not serve API version {}", e.base->GetVersionString(),
                              ORT_API_VERSION);
    return e;
  }();
  return loaded;
}

// The engine's function table for the header we were built against, or null when the
// library could not be opened or does not serve that version.
const OrtApi* ort() { return engine().api; }

// Turns an engine status into a Status, releasing it.
Status check(OrtStatus* status) {
  // A null status is the engine's success. Otherwise the message belongs to the status, so it is
  // copied before the release.
  if (status == nullptr) return {};
  std::string text = ort()->GetErrorMessage(status);
  ort()->ReleaseStatus(status);
  if (text.empty()) text = "the inference engine failed without a message";
  return fail(std::move(text));
}

// Calls one function of the table and leaves the enclosing function with the engine's text on
// failure. `ort()` is not tested here, so use it only where the table is known to be there.
#define VESK_ORT(call) VESK_TRY(check(ort()->call))

// The process-wide engine environment: made on first use and kept for the life of the
// process (the engine asks for one environment per process).
Result<OrtEnv*> environment() {
  static std::once_flag once;
  static OrtEnv* env = nullptr;
  static std::string failure;
  std::call_once(once, [] {
    if (ort() == nullptr) {
      failure = engine().failure;
      return;
    }
    if (Status s = check(ort()->CreateEnv(ORT_LOGGING_LEVEL_FATAL, "vesk", &env)); !s) {
      failure = s.error();
      // A null `env` is what later calls read as failure, so it is made null again whatever the
      // failed call left in it.
      env = nullptr;
      return;
    }
    (void)check(ort()->DisableTelemetryEvents(env));
  });
  if (env == nullptr) return fail(failure);
  return env;
}

// These names are compared as well as shown: `load` accepts an input only when this gives "float",
// so that spelling must stay. A type missing from the list is shown by its number.
std::string element_name(ONNXTensorElementDataType t) {
  switch (t) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return "float";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: return "uint8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return "int8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16: return "uint16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16: return "int16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return "int32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return "int64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING: return "string";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return "bool";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: return "float16";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return "double";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32: return "uint32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64: return "uint64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_COMPLEX64: return "complex64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_COMPLEX128: return "complex128";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16: return "bfloat16";
    default: return fmt::format("element type {}", int(t));
  }
}

// Both callers deal with tensors before they ask, so a tensor has no case here and would fall to
// the default.
std::string value_kind_name(ONNXType t) {
  switch (t) {
    case ONNX_TYPE_SEQUENCE: return "a sequence";
    case ONNX_TYPE_MAP: return "a map";
    case ONNX_TYPE_OPAQUE: return "an opaque value";
    case ONNX_TYPE_SPARSETENSOR: return "a sparse tensor";
    case ONNX_TYPE_OPTIONAL: return "an optional value";
    default: return "a value of unknown kind";
  }
}

// The engine's handles are opaque C objects, so the owning pointers release them through the
// function table instead of `delete`.
struct SessionDeleter {
  void operator()(OrtSession* s) const { ort()->ReleaseSession(s); }
};
struct OptionsDeleter {
  void operator()(OrtSessionOptions* o) const { ort()->ReleaseSessionOptions(o); }
};
struct TypeInfoDeleter {
  void operator()(OrtTypeInfo* t) const { ort()->ReleaseTypeInfo(t); }
};
using SessionPtr = std::unique_ptr<OrtSession, SessionDeleter>;

// The first input as the model declares it.
struct InputShape {
  std::string element;          // "float", …, or the kind of a non-tensor input
  // When false, `dims` and `names` stay empty and `element` holds the kind.
  bool tensor = false;
  std::vector<int64_t> dims;    // -1 (or less) for a free dimension
  // One entry for each of `dims`, at the same position; `describe` and `load` rely on that.
  std::vector<std::string> names;  // a free dimension's symbolic name, "" when it has none
};

// Both counts are checked first because `load` later asks for the names of input 0 and output 0.
Result<InputShape> first_input(OrtSession* session) {
  size_t inputs = 0, outputs = 0;
  VESK_ORT(SessionGetInputCount(session, &inputs));
  VESK_ORT(SessionGetOutputCount(session, &outputs));
  if (inputs == 0) return fail("the model has no input");
  if (outputs == 0) return fail("the model has no output");
  OrtTypeInfo* raw = nullptr;
  VESK_ORT(SessionGetInputTypeInfo(session, 0, &raw));
  // Owned from here on, so each early return below releases it. `tensor` further down only points
  // into it and is not released by itself.
  std::unique_ptr<OrtTypeInfo, TypeInfoDeleter> info(raw);
  ONNXType kind = ONNX_TYPE_UNKNOWN;
  VESK_ORT(GetOnnxTypeFromTypeInfo(info.get(), &kind));
  InputShape shape;
  if (kind != ONNX_TYPE_TENSOR) {
    shape.element = value_kind_name(kind);
    return shape;
  }
  shape.tensor = true;
  const OrtTensorTypeAndShapeInfo* tensor = nullptr;
  VESK_ORT(CastTypeInfoToTensorInfo(info.get(), &tensor));
  ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  VESK_ORT(GetTensorElementType(tensor, &element));
  shape.element = element_name(element);
  size_t rank = 0;
  VESK_ORT(GetDimensionsCount(tensor, &rank));
  shape.dims.resize(rank);
  // The engine fills these with pointers to text it owns, so they are copied into `shape.names`
  // while `info` still lives.
  std::vector<const char*> names(rank, nullptr);
  VESK_ORT(GetDimensions(tensor, shape.dims.data(), rank));
  VESK_ORT(GetSymbolicDimensions(tensor, names.data(), rank));
  for (const char* n : names) shape.names.emplace_back(n ? n : "");
  return shape;
}

// A free dimension shows its symbolic name, or "?" without one: dims {-1, 64} with names {"batch",
// ""} read "float [batch, 64]".
std::string describe(const InputShape& s) {
  if (!s.tensor) return s.element;
  std::string dims;
  for (size_t i = 0; i < s.dims.size(); ++i)
    dims += (i ? ", " : "") + (s.dims[i] < 0 ? (s.names[i].empty() ? "?" : s.names[i])
                                             : std::to_string(s.dims[i]));
  return fmt::format("{} [{}]", s.element, dims);
}

// The engine allocates the name, so it is copied and then given back to the same allocator. A
// failure to free it is passed over, since the name is already in hand.
Result<std::string> name_at(OrtSession* session, bool input) {
  OrtAllocator* allocator = nullptr;
  VESK_ORT(GetAllocatorWithDefaultOptions(&allocator));
  char* name = nullptr;
  if (input) VESK_ORT(SessionGetInputName(session, 0, allocator, &name));
  else VESK_ORT(SessionGetOutputName(session, 0, allocator, &name));
  std::string out = name ? name : "";
  if (name) (void)check(ort()->AllocatorFree(allocator, name));
  return out;
}

// Makes a session from the bytes; `fixed` names a free dimension to fix to `length`.
Result<SessionPtr> open_session(OrtEnv* env, std::span<const uint8_t> model,
                                const std::string& fixed, int64_t length) {
  OrtSessionOptions* raw = nullptr;
  VESK_ORT(CreateSessionOptions(&raw));
  std::unique_ptr<OrtSessionOptions, OptionsDeleter> options(raw);
  // The options must be complete before the session is created, because the graph is optimized
  // during that call; a dimension fixed afterwards would come too late.
  VESK_TRY(SoundEngine::configure(options.get()));
  if (!fixed.empty()) VESK_ORT(AddFreeDimensionOverrideByName(options.get(), fixed.c_str(), length));
  OrtSession* session = nullptr;
  VESK_ORT(CreateSessionFromArray(env, model.data(), model.size(), options.get(), &session));
  return SessionPtr(session);
}

}  // namespace

Status SoundEngine::configure(OrtSessionOptions* options) {
  // Callers may come here before anything else has opened the library, so the table is tested
  // before the first `VESK_ORT`.
  if (ort() == nullptr) return fail(engine().failure);
  VESK_ORT(SetIntraOpNumThreads(options, 1));
  VESK_ORT(SetInterOpNumThreads(options, 1));
  VESK_ORT(SetSessionExecutionMode(options, ORT_SEQUENTIAL));
  VESK_ORT(AddSessionConfigEntry(options, "session.intra_op.allow_spinning", "0"));
  VESK_ORT(AddSessionConfigEntry(options, "session.inter_op.allow_spinning", "0"));
  VESK_ORT(SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL));
  return {};
}

std::string SoundEngine::version() { return engine().base ? engine().base->GetVersionString() : ""; }

const OrtApi* SoundEngine::api() { return ort(); }

Result<std::unique_ptr<SoundEngine>> SoundEngine::load(std::span<const uint8_t> model,
                                                       size_t input_length) {
  // This also proves the table: an environment exists only when `ort()` is not null, so the calls
  // below need no test of their own.
  auto env = environment();
  if (!env) return std::move(env).take_error();
  const int64_t length = int64_t(input_length);
  // Opened without a fixed dimension, because the name to fix is only known once the session can
  // be asked for its input. This session is kept when the length is already fixed or the free
  // dimension has no name.
  auto session = open_session(*env, model, "", length);
  if (!session) return std::move(session).take_error();
  auto shape = first_input(session->get());
  if (!shape) return std::move(shape).take_error();
  // One dimension exactly: a model that declares float [1, 15600] is refused for a length of
  // 15600, although it holds as many numbers.
  const bool float_rank1 = shape->tensor && shape->element == "float" && shape->dims.size() == 1;
  const bool fits = float_rank1 && (shape->dims[0] == length || shape->dims[0] < 0);
  if (!fits) {
    return fail(fmt::format("the model's first input is {}, not float [{}]", describe(*shape),
                            input_length));
  }
  if (shape->dims[0] < 0 && !shape->names[0].empty()) {
    // Made again with the dimension fixed, so the graph is optimized for this one length.
    session = open_session(*env, model, shape->names[0], length);
    if (!session) return std::move(session).take_error();
  }

  // From here the engine object owns what is made. Its handles start null, so on an early return
  // the destructor releases just those that were set.
  std::unique_ptr<SoundEngine> engine(new SoundEngine());
  engine->session_ = session->release();
  engine->input_length_ = input_length;
  engine->input_ = std::make_unique<float[]>(input_length);
  auto in_name = name_at(engine->session_, true);
  if (!in_name) return std::move(in_name).take_error();
  auto out_name = name_at(engine->session_, false);
  if (!out_name) return std::move(out_name).take_error();
  engine->input_name_ = *in_name;
  engine->output_name_ = *out_name;
  VESK_ORT(CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &engine->memory_));
  const int64_t dims[1] = {length};
  // The tensor lies over `input_` without copying it: what a caller writes through `input()` is
  // what the next run reads. The buffer must therefore keep its address for as long as the tensor
  // lives.
  VESK_ORT(CreateTensorWithDataAsOrtValue(engine->memory_, engine->input_.get(),
                                          input_length * sizeof(float), dims, 1,
                                          ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT,
                                          &engine->input_value_));
  return engine;
}

// Any handle that is set came through the table, so `ort()` is not null when it is used here.
// `input_` is freed after this body, and so outlives the tensor laid over it.
SoundEngine::~SoundEngine() {
  if (output_value_) ort()->ReleaseValue(output_value_);
  if (input_value_) ort()->ReleaseValue(input_value_);
  if (memory_) ort()->ReleaseMemoryInfo(memory_);
  if (session_) ort()->ReleaseSession(session_);
}

Result<EngineOutput> SoundEngine::run() {
  // The engine allocates a new output when it is handed a null pointer, so the old one goes first;
  // this is where earlier `floats` stop being valid. Setting null also keeps the destructor from
  // releasing it twice when the run fails.
  if (output_value_) {
    ort()->ReleaseValue(output_value_);
    output_value_ = nullptr;
  }
  const char* in_names[1] = {input_name_.c_str()};
  const char* out_names[1] = {output_name_.c_str()};
  const OrtValue* inputs[1] = {input_value_};
  VESK_ORT(Run(session_, nullptr, in_names, inputs, 1, out_names, 1, &output_value_));

  EngineOutput out;
  ONNXType kind = ONNX_TYPE_UNKNOWN;
  VESK_ORT(GetValueType(output_value_, &kind));
  // A non-tensor is no failure here: `is_float_tensor` stays false, and the caller words the
  // refusal from the kind.
  if (kind != ONNX_TYPE_TENSOR) {
    out.element_type = value_kind_name(kind);
    return out;
  }
  OrtTensorTypeAndShapeInfo* info = nullptr;
  VESK_ORT(GetTensorTypeAndShape(output_value_, &info));
  ONNXTensorElementDataType element = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  // The status is held rather than returned at once, so that `info` is released on success and
  // failure alike. The count is asked for only when the type was read.
  Status s = check(ort()->GetTensorElementType(info, &element));
  if (s) s = check(ort()->GetTensorShapeElementCount(info, &out.count));
  ort()->ReleaseTensorTypeAndShapeInfo(info);
  VESK_TRY(s);
  out.element_type = element_name(element);
  out.is_float_tensor = element == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
  // A float tensor with no elements keeps `floats` empty, with `count` at 0.
  if (out.is_float_tensor && out.count > 0) {
    void* data = nullptr;
    VESK_ORT(GetTensorMutableData(output_value_, &data));
    out.floats = {static_cast<const float*>(data), out.count};
  }
  return out;
}

}  // namespace vesk::capture

#if defined(__SANITIZE_ADDRESS__)
// The engine's library is not built with the sanitizers and keeps a few bytes of its own set-up
// for the life of the process; only that library's leaks are passed over.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so.1\n"; }
#endif
