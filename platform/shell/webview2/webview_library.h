// The webview C library's Windows build (libwebview.dll, beside the program), which hosts the
// Microsoft Edge WebView2 runtime through its own built-in loader. It is opened at run time,
// so a machine without the runtime, or without the Visual C++ runtime the DLL is built
// against, gets one line naming which, not a loader's dialog.
#pragma once

#include "common/result.h"

namespace vesk::shell {

// The library's C interface, as its header documents it.
using webview_t = void*;
enum WebviewHint : int { kHintNone = 0, kHintMin = 1, kHintMax = 2, kHintFixed = 3 };
enum WebviewNativeHandle : int { kHandleWindow = 0, kHandleWidget = 1, kHandleController = 2 };

struct WebviewLibrary {
  webview_t (*create)(int debug, void* window) = nullptr;
  int (*destroy)(webview_t w) = nullptr;
  int (*dispatch)(webview_t w, void (*fn)(webview_t w, void* arg), void* arg) = nullptr;
  void* (*get_window)(webview_t w) = nullptr;
  void* (*get_native_handle)(webview_t w, int kind) = nullptr;
  int (*set_title)(webview_t w, const char* title) = nullptr;
  int (*set_size)(webview_t w, int width, int height, int hints) = nullptr;
  int (*navigate)(webview_t w, const char* url) = nullptr;
  int (*init)(webview_t w, const char* js) = nullptr;
  int (*eval)(webview_t w, const char* js) = nullptr;
  int (*bind)(webview_t w, const char* name, void (*fn)(const char* id, const char* req, void* arg), void* arg) = nullptr;
  int (*unbind)(webview_t w, const char* name) = nullptr;
  int (*return_)(webview_t w, const char* id, int status, const char* result) = nullptr;
};

// The file beside the program.
inline constexpr const char* kWebviewLibraryFile = "libwebview.dll";

// Whether the WebView2 runtime is installed (for the machine or for this user), as its
// installer records it; the failure names what is missing.
Status webview2_runtime_installed();

// Opens the library and finds every function. The failure is one sentence: the Visual C++
// runtime's DLL that is missing, or the library's own file and the system's reason.
Result<WebviewLibrary> open_webview_library();

}  // namespace vesk::shell
