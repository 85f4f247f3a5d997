#include <windows.h>

#include "platform/system/registry.h"
#include "platform/windows_text.h"

namespace vesk::platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the system's wide text is UTF-16");

HKEY root_key(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::classes_root:
      return HKEY_CLASSES_ROOT;
    case RegistryRoot::current_user:
      return HKEY_CURRENT_USER;
    case RegistryRoot::local_machine:
      break;
  }
  return HKEY_LOCAL_MACHINE;
}

class WindowsRegistry final : public Registry {
 public:
  std::optional<std::string> read_text(RegistryRoot root, std::string_view key, std::string_view name) const override {
    wchar_t buffer[kRegistryTextUnits];
    DWORD bytes = sizeof buffer;
    if (RegGetValueW(root_key(root), wide(key).c_str(), wide(name).c_str(), RRF_RT_REG_SZ, nullptr, buffer, &bytes) !=
        ERROR_SUCCESS)
      return std::nullopt;
    // The units as the call left them, its terminating NUL included when it wrote one: the one
    // rule of the port decides what fits and what is dropped.
    std::u16string_view stored(reinterpret_cast<const char16_t*>(buffer), bytes / sizeof(wchar_t));
    return registry_text(stored);
  }

  std::optional<uint32_t> read_dword(RegistryRoot root, std::string_view key, std::string_view name) const override {
    DWORD value = 0;
    DWORD bytes = sizeof value;
    if (RegGetValueW(root_key(root), wide(key).c_str(), wide(name).c_str(), RRF_RT_REG_DWORD, nullptr, &value, &bytes) !=
            ERROR_SUCCESS ||
        bytes != sizeof value)
      return std::nullopt;
    return uint32_t(value);
  }

  bool has_value(RegistryRoot root, std::string_view key, std::string_view name) const override {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root_key(root), wide(key).c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    // Neither the type nor the data is asked for: only whether the value is there.
    const LSTATUS found = RegQueryValueExW(opened, wide(name).c_str(), nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(opened);
    return found == ERROR_SUCCESS;
  }
};

}  // namespace

std::unique_ptr<Registry> make_system_registry() { return std::make_unique<WindowsRegistry>(); }

}  // namespace vesk::platform
