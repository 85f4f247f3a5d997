#include <windows.h>

#include "common/file.h"
#include "platform/shell/webview2/webview_library.h"
#include "platform/system/library.h"

namespace vesk::shell {

namespace {

// The WebView2 runtime's client key, under which its installer writes the installed version
// ("pv"); an empty version or "0.0.0.0" means it was removed.
constexpr const wchar_t* kRuntimeClient = L"\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

bool runtime_version_at(HKEY root, const std::wstring& key) {
  wchar_t version[64] = {};
  DWORD bytes = sizeof version;
  if (RegGetValueW(root, key.c_str(), L"pv", RRF_RT_REG_SZ, nullptr, version, &bytes) != ERROR_SUCCESS) return false;
  const std::wstring v(version);
  return !v.empty() && v != L"0.0.0.0";
}

template <class F>
bool find(const platform::SharedLibrary& library, const char* name, F& into) {
  into = reinterpret_cast<F>(library.find(name));
  return into != nullptr;
}

}  // namespace

Status webview2_runtime_installed() {
  // A 64-bit program reads the machine-wide entry under WOW6432Node, where the runtime's
  // 32-bit installer writes it, and the per-user entry where a user's install goes.
  if (runtime_version_at(HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\WOW6432Node") + kRuntimeClient) ||
      runtime_version_at(HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE") + kRuntimeClient) ||
      runtime_version_at(HKEY_CURRENT_USER, std::wstring(L"Software") + kRuntimeClient))
    return {};
  return fail("the Microsoft Edge WebView2 runtime is not installed");
}

Result<WebviewLibrary> open_webview_library() {
  // The library is built against the Visual C++ runtime: a missing DLL of it is named here,
  // where the loader would only say that some module was not found.
  for (const wchar_t* runtime : {L"VCRUNTIME140.dll", L"VCRUNTIME140_1.dll", L"MSVCP140.dll"}) {
    HMODULE module = LoadLibraryExW(runtime, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) {
      return fail("the Microsoft Visual C++ runtime is not installed (" + path_text(std::filesystem::path(runtime)) +
                  " is missing)");
    }
    FreeLibrary(module);
  }
  auto library = platform::SharedLibrary::open(kWebviewLibraryFile);
  if (!library) return fail("the web view library cannot be loaded: " + library.error());
  WebviewLibrary w;
  const bool all = find(*library, "webview_create", w.create) && find(*library, "webview_destroy", w.destroy) &&
                   find(*library, "webview_dispatch", w.dispatch) && find(*library, "webview_get_window", w.get_window) &&
                   find(*library, "webview_get_native_handle", w.get_native_handle) &&
                   find(*library, "webview_set_title", w.set_title) && find(*library, "webview_set_size", w.set_size) &&
                   find(*library, "webview_navigate", w.navigate) && find(*library, "webview_init", w.init) &&
                   find(*library, "webview_eval", w.eval) && find(*library, "webview_bind", w.bind) &&
                   find(*library, "webview_unbind", w.unbind) && find(*library, "webview_return", w.return_);
  if (!all) return fail(std::string("the web view library ") + kWebviewLibraryFile + " lacks a function of its interface");
  // The library stays loaded for the rest of the process (SharedLibrary never unloads).
  return w;
}

}  // namespace vesk::shell
