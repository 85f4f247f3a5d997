// Core audio over the system's own interfaces: the device enumerator, each endpoint's audio
// client, volume and session manager, the client's capture and render services, events, and
// the asynchronous activation of the process-loopback device. Every refusal is kept as its
// HRESULT beside the system's message for it; the audio client's own codes have none, and the
// text is then the code alone.
//
// COM: create_enumerator enters the calling thread into the multithreaded apartment (and
// never leaves it), as every thread that records does first; the objects handed out are used
// from threads of that apartment only.
#include <windows.h>

#include <audioclient.h>
#include <audiopolicy.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <propidl.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <utility>
#include <vector>

#include "common/file.h"
#include "platform/audio/system_audio.h"
#include "platform/windows_com.h"
#include "platform/windows_failure.h"
#include "platform/windows_text.h"

namespace vesk::platform {
namespace {

std::string narrow(const wchar_t* text) { return text ? path_text(std::filesystem::path(text)) : std::string(); }



// The property key of an endpoint's friendly name (PKEY_Device_FriendlyName).
constexpr PROPERTYKEY kFriendlyName = {{0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};
// The extensible format's sub-formats (KSDATAFORMAT_SUBTYPE_PCM, _IEEE_FLOAT).
constexpr GUID kSubFormatPcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID kSubFormatFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

WaveFormat format_from(const WAVEFORMATEX& w) {
  WaveFormat f;
  f.tag = w.wFormatTag;
  f.channels = w.nChannels;
  f.rate = w.nSamplesPerSec;
  f.bytes_per_second = w.nAvgBytesPerSec;
  f.block_align = w.nBlockAlign;
  f.bits = w.wBitsPerSample;
  f.extra_size = w.cbSize;
  f.valid_bits = w.wBitsPerSample;
  f.channel_mask = 0;
  f.sub_format = SubFormat::none;
  if (w.wFormatTag == WAVE_FORMAT_EXTENSIBLE && w.cbSize >= 22) {
    const auto& x = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(w);
    f.valid_bits = x.Samples.wValidBitsPerSample;
    f.channel_mask = x.dwChannelMask;
    if (IsEqualGUID(x.SubFormat, kSubFormatFloat))
      f.sub_format = SubFormat::ieee_float;
    else if (IsEqualGUID(x.SubFormat, kSubFormatPcm))
      f.sub_format = SubFormat::pcm;
  }
  return f;
}

WAVEFORMATEXTENSIBLE format_to(const WaveFormat& f) {
  WAVEFORMATEXTENSIBLE x{};
  x.Format.wFormatTag = f.tag;
  x.Format.nChannels = f.channels;
  x.Format.nSamplesPerSec = f.rate;
  x.Format.nAvgBytesPerSec = f.bytes_per_second;
  x.Format.nBlockAlign = f.block_align;
  x.Format.wBitsPerSample = f.bits;
  x.Format.cbSize = f.extra_size;
  if (f.tag == WAVE_FORMAT_EXTENSIBLE) {
    x.Samples.wValidBitsPerSample = f.valid_bits;
    x.dwChannelMask = f.channel_mask;
    x.SubFormat = f.sub_format == SubFormat::ieee_float ? kSubFormatFloat
                  : f.sub_format == SubFormat::pcm      ? kSubFormatPcm
                                                        : GUID{};
  }
  return x;
}

class WindowsEvent final : public AudioEvent {
 public:
  explicit WindowsEvent(HANDLE handle) : handle_(handle) {}
  ~WindowsEvent() override { CloseHandle(handle_); }
  WindowsEvent(const WindowsEvent&) = delete;
  WindowsEvent& operator=(const WindowsEvent&) = delete;

  HANDLE handle() const { return handle_; }

  WinStatus set() override {
    if (!SetEvent(handle_)) return failure_of(HRESULT_FROM_WIN32(GetLastError()));
    return Done{};
  }
  WinResult<WaitOutcome> wait(std::chrono::milliseconds timeout) override {
    const DWORD ms = timeout.count() <= 0 ? 0 : DWORD(std::min<int64_t>(timeout.count(), INFINITE - 1));
    switch (WaitForSingleObject(handle_, ms)) {
      case WAIT_OBJECT_0: return WaitOutcome::signalled;
      case WAIT_TIMEOUT: return WaitOutcome::timed_out;
      default: return failure_of(HRESULT_FROM_WIN32(GetLastError()));
    }
  }

 private:
  HANDLE handle_;
};

class WindowsCapture final : public CaptureService {
 public:
  explicit WindowsCapture(ComRef<IAudioCaptureClient> c) : c_(std::move(c)) {}
  WinResult<CapturePacket> get_buffer() override {
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    UINT64 position = 0, stamp = 0;
    const HRESULT hr = c_->GetBuffer(&data, &frames, &flags, &position, &stamp);
    if (FAILED(hr)) return failure_of(hr);
    // AUDCLNT_S_BUFFER_EMPTY: nothing is queued, which reads as a packet of no frames.
    if (hr == AUDCLNT_S_BUFFER_EMPTY) return CapturePacket{};
    return CapturePacket{data, frames, uint32_t(flags), position, stamp};
  }
  WinStatus release_buffer(uint32_t frames) override {
    if (const HRESULT hr = c_->ReleaseBuffer(frames); FAILED(hr)) return failure_of(hr);
    return Done{};
  }

 private:
  ComRef<IAudioCaptureClient> c_;
};

class WindowsRender final : public RenderService {
 public:
  explicit WindowsRender(ComRef<IAudioRenderClient> r) : r_(std::move(r)) {}
  WinResult<uint8_t*> get_buffer(uint32_t frames) override {
    BYTE* data = nullptr;
    if (const HRESULT hr = r_->GetBuffer(frames, &data); FAILED(hr)) return failure_of(hr);
    return static_cast<uint8_t*>(data);
  }
  WinStatus release_buffer(uint32_t frames, uint32_t flags) override {
    if (const HRESULT hr = r_->ReleaseBuffer(frames, flags); FAILED(hr)) return failure_of(hr);
    return Done{};
  }

 private:
  ComRef<IAudioRenderClient> r_;
};

class WindowsClient final : public AudioClient {
 public:
  explicit WindowsClient(ComRef<IAudioClient> c) : c_(std::move(c)) {}

  WinResult<WaveFormat> mix_format() override {
    WAVEFORMATEX* format = nullptr;
    const HRESULT hr = c_->GetMixFormat(&format);
    if (FAILED(hr)) return failure_of(hr);
    if (!format) return no_object();
    WaveFormat f = format_from(*format);
    CoTaskMemFree(format);
    return f;
  }
  WinStatus initialize(ShareMode mode, uint32_t flags, int64_t buffer_100ns, int64_t periodicity_100ns,
                       const WaveFormat& format) override {
    const WAVEFORMATEXTENSIBLE x = format_to(format);
    const HRESULT hr = c_->Initialize(mode == ShareMode::shared ? AUDCLNT_SHAREMODE_SHARED : AUDCLNT_SHAREMODE_EXCLUSIVE,
                                      flags, buffer_100ns, periodicity_100ns,
                                      reinterpret_cast<const WAVEFORMATEX*>(&x), nullptr);
    if (FAILED(hr)) return failure_of(hr);
    return Done{};
  }
  WinStatus set_event_handle(std::shared_ptr<AudioEvent> event) override {
    auto* ours = dynamic_cast<WindowsEvent*>(event.get());
    if (!ours) return failure_of(E_INVALIDARG);
    if (const HRESULT hr = c_->SetEventHandle(ours->handle()); FAILED(hr)) return failure_of(hr);
    event_ = std::move(event);
    return Done{};
  }
  WinResult<uint32_t> buffer_size() override {
    UINT32 frames = 0;
    if (const HRESULT hr = c_->GetBufferSize(&frames); FAILED(hr)) return failure_of(hr);
    return uint32_t(frames);
  }
  WinResult<uint32_t> current_padding() override {
    UINT32 frames = 0;
    if (const HRESULT hr = c_->GetCurrentPadding(&frames); FAILED(hr)) return failure_of(hr);
    return uint32_t(frames);
  }
  WinResult<std::unique_ptr<CaptureService>> capture_service() override {
    ComRef<IAudioCaptureClient> c;
    if (const HRESULT hr = c_->GetService(__uuidof(IAudioCaptureClient), c.out_void()); FAILED(hr)) return failure_of(hr);
    if (!c) return no_object();
    return std::unique_ptr<CaptureService>(std::make_unique<WindowsCapture>(std::move(c)));
  }
  WinResult<std::unique_ptr<RenderService>> render_service() override {
    ComRef<IAudioRenderClient> r;
    if (const HRESULT hr = c_->GetService(__uuidof(IAudioRenderClient), r.out_void()); FAILED(hr)) return failure_of(hr);
    if (!r) return no_object();
    return std::unique_ptr<RenderService>(std::make_unique<WindowsRender>(std::move(r)));
  }
  WinStatus start() override {
    if (const HRESULT hr = c_->Start(); FAILED(hr)) return failure_of(hr);
    return Done{};
  }
  WinStatus stop() override {
    if (const HRESULT hr = c_->Stop(); FAILED(hr)) return failure_of(hr);
    return Done{};
  }

 private:
  // Declared first, so it goes after the client, which may signal it until it is released.
  std::shared_ptr<AudioEvent> event_;
  ComRef<IAudioClient> c_;
};

class WindowsSession final : public AudioSession {
 public:
  explicit WindowsSession(ComRef<IAudioSessionControl> s) : s_(std::move(s)) {}
  WinResult<SessionState> state() override {
    AudioSessionState state = AudioSessionStateInactive;
    if (const HRESULT hr = s_->GetState(&state); FAILED(hr)) return failure_of(hr);
    switch (state) {
      case AudioSessionStateActive: return SessionState::active;
      case AudioSessionStateExpired: return SessionState::expired;
      default: return SessionState::inactive;
    }
  }
  WinResult<uint32_t> process_id() override {
    ComRef<IAudioSessionControl2> two;
    if (const HRESULT hr = s_->QueryInterface(__uuidof(IAudioSessionControl2), two.out_void()); FAILED(hr))
      return failure_of(hr);
    if (!two) return failure_of(E_NOINTERFACE);
    DWORD pid = 0;
    // A session of several processes succeeds with AUDCLNT_S_NO_SINGLE_PROCESS and the first one.
    if (const HRESULT hr = two->GetProcessId(&pid); FAILED(hr)) return failure_of(hr);
    return uint32_t(pid);
  }

 private:
  ComRef<IAudioSessionControl> s_;
};

class WindowsSessions final : public AudioSessionEnumerator {
 public:
  WindowsSessions(ComRef<IAudioSessionManager2> manager, ComRef<IAudioSessionEnumerator> list)
      : manager_(std::move(manager)), list_(std::move(list)) {}
  WinResult<int32_t> count() override {
    int n = 0;
    if (const HRESULT hr = list_->GetCount(&n); FAILED(hr)) return failure_of(hr);
    return int32_t(n);
  }
  WinResult<std::shared_ptr<AudioSession>> session(int32_t index) override {
    ComRef<IAudioSessionControl> s;
    if (const HRESULT hr = list_->GetSession(index, s.out()); FAILED(hr)) return failure_of(hr);
    if (!s) return no_object();
    return std::shared_ptr<AudioSession>(std::make_shared<WindowsSession>(std::move(s)));
  }

 private:
  ComRef<IAudioSessionManager2> manager_;
  ComRef<IAudioSessionEnumerator> list_;
};

class WindowsEndpoint final : public AudioEndpoint {
 public:
  explicit WindowsEndpoint(ComRef<IMMDevice> d) : d_(std::move(d)) {}

  WinResult<std::string> id() const override {
    wchar_t* text = nullptr;
    if (const HRESULT hr = d_->GetId(&text); FAILED(hr)) return failure_of(hr);
    if (!text) return no_object();
    std::string id = narrow(text);
    CoTaskMemFree(text);
    return id;
  }
  WinResult<std::string> friendly_name() const override {
    ComRef<IPropertyStore> store;
    if (const HRESULT hr = d_->OpenPropertyStore(STGM_READ, store.out()); FAILED(hr)) return failure_of(hr);
    if (!store) return no_object();
    PROPVARIANT value;
    PropVariantInit(&value);
    if (const HRESULT hr = store->GetValue(kFriendlyName, &value); FAILED(hr)) return failure_of(hr);
    // A store without the name answers an empty value, which is no name.
    WinResult<std::string> name = no_object();
    if (value.vt == VT_LPWSTR && value.pwszVal) name = narrow(value.pwszVal);
    PropVariantClear(&value);
    return name;
  }
  WinResult<std::shared_ptr<AudioClient>> activate_client() override {
    ComRef<IAudioClient> c;
    if (const HRESULT hr = d_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, c.out_void()); FAILED(hr))
      return failure_of(hr);
    if (!c) return std::shared_ptr<AudioClient>();
    return std::shared_ptr<AudioClient>(std::make_shared<WindowsClient>(std::move(c)));
  }
  WinResult<bool> muted() override {
    ComRef<IAudioEndpointVolume> volume;
    if (const HRESULT hr = d_->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr, volume.out_void());
        FAILED(hr))
      return failure_of(hr);
    if (!volume) return no_object();
    BOOL mute = FALSE;
    if (const HRESULT hr = volume->GetMute(&mute); FAILED(hr)) return failure_of(hr);
    return mute != FALSE;
  }
  WinResult<std::unique_ptr<AudioSessionEnumerator>> sessions() override {
    ComRef<IAudioSessionManager2> manager;
    if (const HRESULT hr = d_->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr, manager.out_void());
        FAILED(hr))
      return failure_of(hr);
    if (!manager) return no_object();
    ComRef<IAudioSessionEnumerator> list;
    if (const HRESULT hr = manager->GetSessionEnumerator(list.out()); FAILED(hr)) return failure_of(hr);
    if (!list) return no_object();
    return std::unique_ptr<AudioSessionEnumerator>(std::make_unique<WindowsSessions>(std::move(manager), std::move(list)));
  }

 private:
  ComRef<IMMDevice> d_;
};

EDataFlow flow_of(Flow flow) { return flow == Flow::render ? eRender : eCapture; }

class WindowsEnumerator final : public DeviceEnumerator {
 public:
  explicit WindowsEnumerator(ComRef<IMMDeviceEnumerator> e) : e_(std::move(e)) {}

  WinResult<std::shared_ptr<AudioEndpoint>> default_endpoint(Flow flow, Role role) override {
    ComRef<IMMDevice> d;
    const HRESULT hr =
        e_->GetDefaultAudioEndpoint(flow_of(flow), role == Role::console ? eConsole : eCommunications, d.out());
    if (FAILED(hr)) return failure_of(hr);
    if (!d) return no_object();
    return std::shared_ptr<AudioEndpoint>(std::make_shared<WindowsEndpoint>(std::move(d)));
  }
  WinResult<std::vector<std::shared_ptr<AudioEndpoint>>> active_endpoints(Flow flow) override {
    ComRef<IMMDeviceCollection> list;
    if (const HRESULT hr = e_->EnumAudioEndpoints(flow_of(flow), DEVICE_STATE_ACTIVE, list.out()); FAILED(hr))
      return failure_of(hr);
    if (!list) return no_object();
    UINT n = 0;
    if (const HRESULT hr = list->GetCount(&n); FAILED(hr)) return failure_of(hr);
    std::vector<std::shared_ptr<AudioEndpoint>> out;
    for (UINT i = 0; i < n; ++i) {
      ComRef<IMMDevice> d;
      if (const HRESULT hr = list->Item(i, d.out()); FAILED(hr)) return failure_of(hr);
      if (d) out.push_back(std::make_shared<WindowsEndpoint>(std::move(d)));
    }
    return out;
  }

 private:
  ComRef<IMMDeviceEnumerator> e_;
};

// Sets the activation's event when it completes. It is agile, as the activation asks: the
// completion arrives on a worker thread of the system's.
class CompletionHandler final : public IActivateAudioInterfaceCompletionHandler, public IAgileObject {
 public:
  explicit CompletionHandler(std::shared_ptr<AudioEvent> completed) : completed_(std::move(completed)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(IActivateAudioInterfaceCompletionHandler))) {
      *object = static_cast<IActivateAudioInterfaceCompletionHandler*>(this);
    } else if (IsEqualIID(riid, __uuidof(IAgileObject))) {
      *object = static_cast<IAgileObject*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1, std::memory_order_seq_cst) + 1; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_seq_cst) - 1;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE ActivateCompleted(IActivateAudioInterfaceAsyncOperation*) override {
    auto set = completed_->set();
    return set ? S_OK : HRESULT(set.failure().code);
  }

 private:
  ~CompletionHandler() = default;
  std::atomic<ULONG> refs_{1};
  std::shared_ptr<AudioEvent> completed_;
};

class WindowsActivation final : public AudioActivation {
 public:
  explicit WindowsActivation(ComRef<IActivateAudioInterfaceAsyncOperation> op) : op_(std::move(op)) {}
  WinResult<ActivationResult> result() override {
    HRESULT activated = S_OK;
    ComRef<IUnknown> object;
    if (const HRESULT hr = op_->GetActivateResult(&activated, object.out()); FAILED(hr)) return failure_of(hr);
    ActivationResult r;
    if (FAILED(activated)) {
      r.activate_failure = failure_of(activated);
      return r;
    }
    if (!object) return r;
    ComRef<IAudioClient> client;
    if (const HRESULT hr = object->QueryInterface(__uuidof(IAudioClient), client.out_void()); FAILED(hr))
      return failure_of(hr);
    if (!client) return failure_of(E_NOINTERFACE);
    r.client = std::make_shared<WindowsClient>(std::move(client));
    return r;
  }

 private:
  ComRef<IActivateAudioInterfaceAsyncOperation> op_;
};

class WindowsAudio final : public AudioSystem {
 public:
  WinResult<std::unique_ptr<DeviceEnumerator>> create_enumerator() override {
    // A thread already in an apartment keeps it (S_FALSE, or RPC_E_CHANGED_MODE for a
    // single-threaded one, where the enumerator works as well).
    (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComRef<IMMDeviceEnumerator> e;
    const HRESULT hr =
        CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator), e.out_void());
    if (FAILED(hr)) return failure_of(hr);
    if (!e) return no_object();
    return std::unique_ptr<DeviceEnumerator>(std::make_unique<WindowsEnumerator>(std::move(e)));
  }

  WinResult<std::shared_ptr<AudioEvent>> create_event() override {
    HANDLE h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!h) return failure_of(HRESULT_FROM_WIN32(GetLastError()));
    return std::shared_ptr<AudioEvent>(std::make_shared<WindowsEvent>(h));
  }

  WinResult<std::shared_ptr<AudioActivation>> activate_audio_interface(const std::string& device_path,
                                                                       std::span<const uint8_t> params,
                                                                       std::shared_ptr<AudioEvent> completed) override {
    // The blob is read during the call only; the handler keeps the event for the completion.
    std::vector<uint8_t> blob(params.begin(), params.end());
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_BLOB;
    value.blob.cbSize = ULONG(blob.size());
    value.blob.pBlobData = blob.data();
    ComRef<IActivateAudioInterfaceCompletionHandler> handler(new CompletionHandler(std::move(completed)));
    ComRef<IActivateAudioInterfaceAsyncOperation> op;
    const std::wstring path = wide(device_path);
    const HRESULT hr =
        ActivateAudioInterfaceAsync(path.c_str(), __uuidof(IAudioClient), blob.empty() ? nullptr : &value, handler.get(),
                                    op.out());
    if (FAILED(hr)) return failure_of(hr);
    if (!op) return no_object();
    return std::shared_ptr<AudioActivation>(std::make_shared<WindowsActivation>(std::move(op)));
  }

  uint32_t current_process_id() const override { return GetCurrentProcessId(); }
};

}  // namespace

std::shared_ptr<AudioSystem> make_system_audio() { return std::make_shared<WindowsAudio>(); }

}  // namespace vesk::platform
