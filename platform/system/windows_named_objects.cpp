#include <windows.h>

#include <future>
#include <mutex>

#include "common/file.h"
#include "common/json.h"
#include "common/threads.h"
#include "platform/system/end_requests.h"
#include "platform/system/named_objects.h"
#include "platform/windows_text.h"

namespace vesk::platform {
namespace {

// Marks a hand-over among whatever else WM_COPYDATA may carry ("VSK1").
constexpr ULONG_PTR kStartTag = 0x56534b31;
// A start is small; more than this is not a copy of ours.
constexpr DWORD kLargestStart = 1 << 20;

SecondCopyStart start_from(const std::string& text) {
  SecondCopyStart start;
  auto parsed = json::parse(text, nullptr, false);
  if (!parsed.is_object()) return start;
  if (auto a = parsed.find("args"); a != parsed.end() && a->is_array())
    for (auto& v : *a)
      if (v.is_string()) start.args.push_back(v.get<std::string>());
  if (auto c = parsed.find("cwd"); c != parsed.end() && c->is_string()) start.cwd = c->get<std::string>();
  return start;
}

// The hidden window: top-level (FindWindowW does not see message-only windows) and never
// shown, on a thread of its own whose message loop hears the later copies' starts and the
// session's end.
struct Served {
  StartHandler on_start;
  HANDLE closing = nullptr;  // set by close_window before it waits for the thread
};

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* served = reinterpret_cast<Served*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE: {
      auto* made = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(made->lpCreateParams));
      break;
    }
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (!served || !data || data->dwData != kStartTag || data->cbData > kLargestStart) return FALSE;
      std::string text(static_cast<const char*>(data->lpData), data->lpData ? data->cbData : 0);
      served->on_start(start_from(text));
      return TRUE;
    }
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // The session ends once every window has answered this: the program is asked to end in
      // order (a recording open now is sealed), and the answer waits until it has let go of
      // this window, which comes after the recording is closed.
      if (wparam && served) {
        request_end();
        WaitForSingleObject(served->closing, INFINITE);
      }
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

class WindowsNamedObjects final : public NamedObjects {
 public:
  explicit WindowsNamedObjects(std::chrono::milliseconds limit) : limit_(limit) {}
  ~WindowsNamedObjects() override { close_window(); }

  MutexOutcome create_mutex(const std::string& name) override {
    // Not owned, and never closed but by a restart: the mutex marks a running copy for as long
    // as this process lives, and goes with it.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide(name).c_str());
    if (!mutex) return {};
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    std::lock_guard<std::mutex> l(mutex_);
    mutexes_.push_back(mutex);
    return {true, existed};
  }

  void release_mutex() override {
    std::lock_guard<std::mutex> l(mutex_);
    for (HANDLE m : mutexes_) CloseHandle(m);
    mutexes_.clear();
  }

  bool find_window(const std::string& cls, const std::string& name) override {
    return FindWindowW(wide(cls).c_str(), wide(name).c_str()) != nullptr;
  }

  std::optional<int64_t> window_process(const std::string& cls, const std::string& name) override {
    HWND window = FindWindowW(wide(cls).c_str(), wide(name).c_str());
    if (!window) return std::nullopt;
    DWORD pid = 0;
    if (GetWindowThreadProcessId(window, &pid) == 0) return std::nullopt;
    return int64_t(pid);
  }

  Status create_window(const std::string& cls, const std::string& name, StartHandler on_start) override {
    std::lock_guard<std::mutex> l(mutex_);
    if (thread_.joinable()) return fail("this copy already has the single-instance window");
    if (find_window(cls, name)) return fail("another copy already has the single-instance window");
    served_ = std::make_unique<Served>();
    served_->on_start = std::move(on_start);
    served_->closing = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!served_->closing) {
      auto e = fail("cannot create the single-instance window: " + system_message(GetLastError()));
      served_.reset();
      return e;
    }
    auto made = std::make_shared<std::promise<std::pair<HWND, std::string>>>();
    auto made_future = made->get_future();
    auto t = spawn_named("vesk-one-copy", [cls = wide(cls), name = wide(name), served = served_.get(),
                                           made]() mutable {
      HINSTANCE instance = GetModuleHandleW(nullptr);
      WNDCLASSEXW window_class{};
      window_class.cbSize = sizeof window_class;
      window_class.lpfnWndProc = window_procedure;
      window_class.hInstance = instance;
      window_class.lpszClassName = cls.c_str();
      if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        made->set_value({nullptr, system_message(GetLastError())});
        return;
      }
      HWND window = CreateWindowExW(0, cls.c_str(), name.c_str(), WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                    instance, served);
      if (!window) {
        const DWORD code = GetLastError();
        UnregisterClassW(cls.c_str(), instance);
        made->set_value({nullptr, system_message(code)});
        return;
      }
      made->set_value({window, ""});
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      UnregisterClassW(cls.c_str(), instance);
    });
    if (!t) {
      CloseHandle(served_->closing);
      served_.reset();
      return std::move(t).take_error();
    }
    auto [window, failure] = made_future.get();
    if (!window) {
      t->join();
      CloseHandle(served_->closing);
      served_.reset();
      return fail("cannot create the single-instance window: " + failure);
    }
    window_ = window;
    thread_ = std::move(*t);
    return {};
  }

  // No start reaches `on_start` after this; a session end waiting in the window is let go.
  void close_window() override {
    std::lock_guard<std::mutex> l(mutex_);
    if (!thread_.joinable()) return;
    SetEvent(served_->closing);
    PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
    CloseHandle(served_->closing);
    served_.reset();
    window_ = nullptr;
  }

  Status send_start(const std::string& cls, const std::string& name, const SecondCopyStart& start) override {
    HWND window = FindWindowW(wide(cls).c_str(), wide(name).c_str());
    if (!window) return fail("cannot reach the first copy: its window is gone");
    const std::string text = json{{"args", start.args}, {"cwd", start.cwd}}.dump(-1, ' ', false,
                                                                              json::error_handler_t::replace);
    if (text.size() > kLargestStart) return fail("cannot hand the start to the first copy: it is too long");
    COPYDATASTRUCT data{};
    data.dwData = kStartTag;
    data.cbData = DWORD(text.size());
    data.lpData = const_cast<char*>(text.data());
    DWORD_PTR taken = 0;
    // Waits for the first copy to take it, so this copy does not end before it is read; a
    // first copy that does not answer is waited for no longer than the limit.
    if (!SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                             UINT(limit_.count()), &taken))
      return fail("cannot hand the start to the first copy: " + system_message(GetLastError()));
    if (!taken) return fail("cannot hand the start to the first copy: it refused the start");
    return {};
  }

  int64_t own_process() const override { return int64_t(GetCurrentProcessId()); }

 private:
  std::chrono::milliseconds limit_;
  std::mutex mutex_;  // guards everything below
  std::vector<HANDLE> mutexes_;
  std::unique_ptr<Served> served_;
  HWND window_ = nullptr;
  NamedThread thread_;
};

}  // namespace

std::unique_ptr<NamedObjects> make_system_named_objects(const std::string&,
                                                        const std::optional<std::filesystem::path>&) {
  return std::make_unique<WindowsNamedObjects>(std::chrono::milliseconds(2000));
}

}  // namespace vesk::platform
