// The audio rig on Windows: the adapter on the machine's own devices. Under Wine, which says
// so through ntdll's wine_get_version, those are the ALSA devices cmake/wine-run gives the
// prefix (a null output, a microphone playing a file of the rig's tone), unclocked, with no
// endpoint changes, no process loopback, no capture of an output's loopback and no session lists.
#include <windows.h>

#include "platform/audio/system_audio.h"
#include "tests/platform/audio_rigs.h"

namespace vesk::platform::rigs {
namespace {

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class WindowsAudioRig final : public AudioRig {
 public:
  WindowsAudioRig() : wine_(under_wine()), audio_(make_system_audio()) {}

  std::string name() const override { return wine_ ? "Wine's ALSA devices" : "this PC's devices"; }
  std::shared_ptr<AudioSystem> audio() override { return audio_; }
  bool clocked() const override { return !wine_; }
  std::optional<size_t> planted_endpoints(Flow) const override {
    if (wine_) return 1;  // the prefix's ALSA default, one device each way
    return std::nullopt;
  }
  bool unplug_microphone() override { return false; }
  // ERROR_FILE_NOT_FOUND: Wine has no process-loopback device.
  std::optional<uint32_t> process_loopback_refusal() const override {
    return wine_ ? std::optional<uint32_t>(0x80070002) : std::nullopt;
  }
  // AUDCLNT_E_WRONG_ENDPOINT_TYPE: Wine initialises an output's loopback but gives it no
  // capture service.
  std::optional<uint32_t> endpoint_loopback_refusal() const override {
    return wine_ ? std::optional<uint32_t>(0x88890003) : std::nullopt;
  }
  std::optional<uint32_t> session_list_refusal() const override {
    return wine_ ? std::optional<uint32_t>(kNotImplemented) : std::nullopt;
  }

 private:
  bool wine_;
  std::shared_ptr<AudioSystem> audio_;
};

}  // namespace

std::vector<std::unique_ptr<AudioRig>> make_audio_rigs() {
  std::vector<std::unique_ptr<AudioRig>> rigs;
  rigs.push_back(std::make_unique<WindowsAudioRig>());
  return rigs;
}

}  // namespace vesk::platform::rigs
