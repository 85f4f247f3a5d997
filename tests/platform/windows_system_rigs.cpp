// The rigs of the system ports' contract tables on Windows: the adapters, over values the rig
// writes under a key of the user's own, a URL scheme it registers (both deleted afterwards), and
// a child process it starts and waits for.
#include <windows.h>

#include <string>
#include <vector>

#include "tests/platform/system_rigs.h"
#include "platform/windows_text.h"

namespace vesk::platform::rigs {
namespace {

// Named for this process, so runs side by side never share a key.
std::string own_suffix() { return std::to_string(GetCurrentProcessId()); }

class WindowsRegistryRig final : public RegistryRig {
 public:
  WindowsRegistryRig()
      : registry_(make_system_registry()),
        key_(std::string(R"(Software\Vesk contract test )") + own_suffix()),
        scheme_("vesk-contract-" + own_suffix()) {}
  ~WindowsRegistryRig() override {
    if (key_made_) RegDeleteTreeW(HKEY_CURRENT_USER, wide(key_).c_str());
    if (scheme_root_) RegDeleteTreeW(scheme_root_, wide(R"(Software\Classes\)" + scheme_).c_str());
  }

  const Registry& registry() const override { return *registry_; }
  std::string key() const override { return key_; }

  void plant_text_units(std::string_view name, const std::u16string& units) override {
    set(name, REG_SZ, units.data(), units.size() * sizeof(char16_t));
  }
  void plant_dword(std::string_view name, uint32_t value) override {
    const DWORD data = value;
    set(name, REG_DWORD, &data, sizeof data);
  }
  std::string plant_url_scheme() override {
    // HKEY_CLASSES_ROOT shows the machine's classes and, on Windows, the user's own over them.
    // The machine's need an administrator, as Wine's user is; Wine shows only those, so the
    // rig registers there when it may and under the user's classes otherwise.
    const std::wstring path = wide(R"(Software\Classes\)" + scheme_);
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      HKEY made = nullptr;
      if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &made, nullptr) != ERROR_SUCCESS)
        continue;
      scheme_root_ = root;
      RegSetValueExW(made, L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
      RegCloseKey(made);
      break;
    }
    return scheme_;
  }

 private:
  void set(std::string_view name, DWORD type, const void* data, size_t bytes) {
    HKEY made = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, wide(key_).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &made, nullptr) !=
        ERROR_SUCCESS)
      return;
    key_made_ = true;
    RegSetValueExW(made, wide(name).c_str(), 0, type, static_cast<const BYTE*>(data), DWORD(bytes));
    RegCloseKey(made);
  }

  std::unique_ptr<Registry> registry_;
  std::string key_, scheme_;
  bool key_made_ = false;
  HKEY scheme_root_ = nullptr;  // where the scheme was registered
};

class WindowsProcessRig final : public ProcessRig {
 public:
  WindowsProcessRig() : table_(make_system_process_table()) {}
  const ProcessTable& table() const override { return *table_; }
  uint32_t own_pid() const override { return GetCurrentProcessId(); }
  std::u16string own_image_path() const override {
    std::vector<wchar_t> path(32768);
    const DWORD units = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    return std::u16string(path.begin(), path.begin() + units);
  }
  // The process port's own child, told to end at once; once it has ended and its handles are
  // closed, no process has its id.
  uint32_t gone_pid() override {
    std::wstring program = wide(VESK_CHILD_PROBE);
    std::wstring line = L"child_probe exit 0";
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &start,
                        &child))
      return 0;
    WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    // Others may hold the ended process a while longer (the system's own services); it is gone
    // once it no longer opens. The bound only catches a system that never lets go.
    const ULONGLONG deadline = GetTickCount64() + 60'000;
    for (;;) {
      HANDLE still = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child.dwProcessId);
      if (!still) break;
      CloseHandle(still);
      if (GetTickCount64() >= deadline) return 0;
      Sleep(10);
    }
    return child.dwProcessId;
  }

 private:
  std::unique_ptr<ProcessTable> table_;
};

class WindowsSoundRig final : public SoundRig {
 public:
  WindowsSoundRig() : player_(make_system_sound_player(system_clock())) {}
  SoundPlayer& player() override { return *player_; }

 private:
  std::unique_ptr<SoundPlayer> player_;
};

class WindowsOpenerRig final : public OpenerRig {
 public:
  WindowsOpenerRig() : opener_(make_system_opener()) {}
  Opener& opener() override { return *opener_; }
  bool opens_settings_pages() const override {
    HKEY scheme = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"ms-settings", 0, KEY_READ, &scheme) != ERROR_SUCCESS) return false;
    RegCloseKey(scheme);
    return true;
  }

 private:
  std::unique_ptr<Opener> opener_;
};

}  // namespace

std::unique_ptr<RegistryRig> make_registry_rig() { return std::make_unique<WindowsRegistryRig>(); }
std::unique_ptr<ProcessRig> make_process_rig() { return std::make_unique<WindowsProcessRig>(); }
std::unique_ptr<SoundRig> make_sound_rig() { return std::make_unique<WindowsSoundRig>(); }
std::unique_ptr<OpenerRig> make_opener_rig() { return std::make_unique<WindowsOpenerRig>(); }

}  // namespace vesk::platform::rigs
