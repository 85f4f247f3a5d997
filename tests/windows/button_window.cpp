// button_window: shows a window whose focus is a push button (a control that takes no text and
// shows no caret), says "ready" on its standard output once that window is in front with the
// button focused, and ends with 0 when its standard input ends. The road under Wine puts it in
// front of a dictation's delivery.
#include <windows.h>

#include <cstdio>
#include <thread>

int main() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW kind{};
  kind.lpfnWndProc = DefWindowProcW;
  kind.hInstance = instance;
  kind.lpszClassName = L"VeskRoadButtonWindow";
  RegisterClassW(&kind);
  const HWND window = CreateWindowExW(0, kind.lpszClassName, L"Vesk road", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60,
                                      320, 160, nullptr, nullptr, instance, nullptr);
  const HWND button = window ? CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                                               10, 10, 100, 30, window, nullptr, instance, nullptr)
                             : nullptr;
  if (!button) return 1;
  SetForegroundWindow(window);
  SetFocus(button);

  // The end of standard input ends the message loop.
  const DWORD self = GetCurrentThreadId();
  std::thread watch([self] {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char byte = 0;
    DWORD read = 0;
    while (ReadFile(in, &byte, 1, &read, nullptr) && read == 1) {
    }
    PostThreadMessageW(self, WM_QUIT, 0, 0);
  });
  bool said = false, quit = false;
  while (!quit) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) quit = true;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (!said && GetForegroundWindow() == window && GetFocus() == button) {
      std::fputs("ready\n", stdout);
      std::fflush(stdout);
      said = true;
    }
    if (!quit) MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  watch.join();
  DestroyWindow(window);
  return 0;
}
