#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "platform/system/opener.h"
#include "platform/windows_com.h"
#include "platform/windows_text.h"

namespace vesk::platform {
namespace {

// ShellExecuteW's "open" with the system's handler for the address. Its failures never repeat
// the address (a sign-in address carries its state and proof).
class ShellOpener final : public Opener {
 public:
  Status open(const std::string& url) override {
    // Only addresses: ShellExecuteW would start a program or open a file named by anything else.
    if (!opener_may_open(url)) return fail(kOpenerRefusal);
    const std::wstring address = wide(url);
    // The shell may hand the address to extensions of its own through COM, which wants the
    // calling thread initialised; a thread already in the multithreaded apartment stays there.
    HINSTANCE answer = nullptr;
    {
      const StaApartment apartment;
      answer = ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }
    // Above 32 the address was handed to its program; 32 and below name the failure.
    const auto code = reinterpret_cast<uintptr_t>(answer);
    if (code <= 32) return fail(opener_failure_text(code));
    return {};
  }
};

}  // namespace

std::unique_ptr<Opener> make_system_opener() { return std::make_unique<ShellOpener>(); }

}  // namespace vesk::platform
