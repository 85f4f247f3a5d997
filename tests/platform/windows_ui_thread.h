// A thread of a test's own that turns a message loop in a single-threaded apartment, as the
// WebView2 host's main thread does, for the Windows host's parts that live on that thread (the
// tray, the file panels). Jobs are sent to it, so one runs inside an open menu or dialog too.
// The holder stops and joins it.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <functional>
#include <future>
#include <thread>
#include <tuple>
#include <utility>

namespace vesk::testing {

class UiThread {
 public:
  UiThread() {
    std::promise<std::pair<HWND, DWORD>> made;
    auto window = made.get_future();
    thread_ = std::thread([&made] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      WNDCLASSEXW c{};
      c.cbSize = sizeof c;
      c.lpfnWndProc = job_procedure;
      c.hInstance = GetModuleHandleW(nullptr);
      c.lpszClassName = kJobClass;
      RegisterClassExW(&c);
      HWND jobs =
          CreateWindowExW(0, kJobClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
      made.set_value({jobs, GetCurrentThreadId()});
      MSG message;
      while (jobs && GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      if (jobs) DestroyWindow(jobs);
      CoUninitialize();
    });
    std::tie(jobs_, id_) = window.get();
  }
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;
  ~UiThread() { stop(); }

  // Whether it runs jobs: its job window was made and it has not been stopped.
  bool ready() const { return jobs_ != nullptr; }
  DWORD id() const { return id_; }
  // Runs `job` on the thread and waits for it.
  void run(std::function<void()> job) const {
    SendMessageW(jobs_, kRunJob, 0, reinterpret_cast<LPARAM>(&job));
  }
  // Ends the loop and joins the thread.
  void stop() {
    if (!thread_.joinable()) return;
    if (jobs_) run([] { PostQuitMessage(0); });
    thread_.join();
    jobs_ = nullptr;
  }

 private:
  static constexpr UINT kRunJob = WM_APP + 7;
  static constexpr wchar_t kJobClass[] = L"VeskTestUiJobs";

  static LRESULT CALLBACK job_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == kRunJob) {
      (*reinterpret_cast<std::function<void()>*>(l))();
      return 0;
    }
    return DefWindowProcW(window, message, w, l);
  }

  std::thread thread_;
  HWND jobs_ = nullptr;
  DWORD id_ = 0;
};

}  // namespace vesk::testing
