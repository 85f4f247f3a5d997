// The rigs of the keyboard's and the clipboard's contract tables on Windows: the adapters. A
// test program presses buttons only by injecting them; the other program on the clipboard is a
// message-only window of the rig's, on a thread of the rig's that holds the clipboard open.
#include <windows.h>

#include <cstring>
#include <future>
#include <thread>

#include "platform/clipboard/system_clipboard.h"
#include "platform/input/system_input.h"
#include "tests/platform/desk_rigs.h"

namespace vesk::platform::rigs {
namespace {

class WindowsInputRig final : public InputRig {
 public:
  WindowsInputRig() : input_(make_system_input(system_clock())) {}
  Input& input() override { return *input_; }
  void button(uint64_t code, bool down, uintptr_t extra_info) override {
    INPUT click{};
    click.type = INPUT_MOUSE;
    click.mi.dwExtraInfo = extra_info;
    if (code == 2) {
      click.mi.dwFlags = down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
    } else {
      click.mi.dwFlags = down ? MOUSEEVENTF_XDOWN : MOUSEEVENTF_XUP;
      click.mi.mouseData = code == 3 ? XBUTTON1 : XBUTTON2;
    }
    SendInput(1, &click, sizeof click);
  }
  bool buttons_injected() const override { return true; }
  bool type_as_user(uint32_t, bool) override { return false; }

 private:
  std::shared_ptr<Input> input_;
};

// A window no one sees, for another party's hold on the clipboard.
HWND make_party_window() {
  return CreateWindowExW(0, L"STATIC", L"vesk contract party", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

class WindowsClipboardRig final : public ClipboardRig {
 public:
  WindowsClipboardRig() : clipboard_(make_system_clipboard(system_clock())) {}
  ~WindowsClipboardRig() override { let_go(); }

  Clipboard& clipboard() override { return *clipboard_; }

  void copy_as_other(const std::u16string& text) override {
    std::thread([&] {
      HWND window = make_party_window();
      if (!OpenClipboard(window)) return;
      EmptyClipboard();
      const size_t bytes = (text.size() + 1) * sizeof(char16_t);
      HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
      if (void* at = block ? GlobalLock(block) : nullptr) {
        std::memcpy(at, text.c_str(), bytes);
        GlobalUnlock(block);
        if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
      }
      CloseClipboard();
      if (window) DestroyWindow(window);
    }).join();
  }

  void hold_as_other() override {
    let_go();
    std::promise<void> opened;
    auto opened_future = opened.get_future();
    release_ = std::promise<void>();
    holder_ = std::thread([&opened, released = release_.get_future()] {
      HWND window = make_party_window();
      const bool held = OpenClipboard(window) != 0;
      opened.set_value();
      released.wait();
      if (held) CloseClipboard();
      if (window) DestroyWindow(window);
    });
    opened_future.wait();
  }

  void let_go() override {
    if (!holder_.joinable()) return;
    release_.set_value();
    holder_.join();
  }

 private:
  std::shared_ptr<Clipboard> clipboard_;
  std::promise<void> release_;
  std::thread holder_;
};

}  // namespace

std::unique_ptr<InputRig> make_input_rig() { return std::make_unique<WindowsInputRig>(); }
std::unique_ptr<ClipboardRig> make_clipboard_rig() { return std::make_unique<WindowsClipboardRig>(); }

}  // namespace vesk::platform::rigs
