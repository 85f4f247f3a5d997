// The paste into another program's text field on the system's own clipboard, keyboard and
// desktop: a window of the test's own with an edit control has the focus, the user's clipboard
// holds a text and a format of their own, and a dictation is pasted. The text lands in the field
// and, once the field has taken it, the user's clipboard comes back, unless somebody copied
// something newer in the meantime. The target is the caret's, as the probe finds it where UI
// Automation does not answer.
#include <windows.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "platform/automation/ports.h"
#include "platform/clipboard/system_clipboard.h"
#include "platform/input/system_input.h"
#include "src/dictation/focus.h"
#include "src/dictation/paste.h"
#include "tests/windows/focused_window.h"

namespace vesk::dictation {
namespace {

using testing::FocusedWindow;

platform::WindowHandle handle_of(HWND window) {
  return static_cast<platform::WindowHandle>(reinterpret_cast<uintptr_t>(window));
}

// What a person's copy leaves on the clipboard, written and read here with the system's calls
// directly, so the paste's own adapter is not the judge of itself.
struct Copied {
  std::wstring text;
  std::vector<uint8_t> own;  // the bytes of the test's registered format; empty when absent
};

UINT own_format() { return RegisterClipboardFormatW(L"Vesk paste road"); }

// OpenClipboard can fail while another party holds it; a minute's tries only catch a hang.
bool open_clipboard_waiting() {
  for (int attempt = 0; attempt < 6000; ++attempt) {
    if (OpenClipboard(nullptr)) return true;
    Sleep(10);
  }
  return false;
}

bool set_block(UINT format, const void* bytes, size_t length) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, length);
  if (!block) return false;
  std::memcpy(GlobalLock(block), bytes, length);
  GlobalUnlock(block);
  if (SetClipboardData(format, block)) return true;
  GlobalFree(block);
  return false;
}

bool copy(const Copied& what) {
  if (!open_clipboard_waiting()) return false;
  EmptyClipboard();
  bool set = set_block(CF_UNICODETEXT, what.text.c_str(), (what.text.size() + 1) * sizeof(wchar_t));
  if (!what.own.empty()) set = set && set_block(own_format(), what.own.data(), what.own.size());
  CloseClipboard();
  return set;
}

Copied on_clipboard() {
  Copied found;
  if (!open_clipboard_waiting()) return found;
  if (HANDLE text = GetClipboardData(CF_UNICODETEXT)) {
    found.text = static_cast<const wchar_t*>(GlobalLock(text));
    GlobalUnlock(text);
  }
  if (HANDLE own = GetClipboardData(own_format())) {
    // A block may be larger than was asked for; the test's formats are a few bytes, never 0.
    const auto* at = static_cast<const uint8_t*>(GlobalLock(own));
    found.own.assign(at, at + GlobalSize(own));
    while (!found.own.empty() && found.own.back() == 0) found.own.pop_back();
    GlobalUnlock(own);
  }
  CloseClipboard();
  return found;
}

// The paste's ports on this system's devices; its settle threads are kept and joined here, and
// start their work once the test lets them.
class PasteRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ports_.clipboard = platform::make_system_clipboard(system_clock());
    ports_.input = platform::make_system_input(system_clock());
    ports_.desktop = platform::make_system_desktop_ports();
    ports_.clock = &system_clock();
    ports_.slot = &slot_;
    ports_.spawn = [this](std::function<void()> body) {
      std::lock_guard lock(mutex_);
      settles_.emplace_back([this, body = std::move(body)] {
        {
          std::unique_lock wait(mutex_);
          let_settle_changed_.wait(wait, [this] { return let_settle_; });
        }
        body();
      });
      return true;
    };
    ASSERT_EQ(field_.open({.edit = true, .edit_styles = 0, .text = L""}), "");
  }
  void TearDown() override {
    let_settle(true);
    join_settles();
  }

  void let_settle(bool let) {
    {
      std::lock_guard lock(mutex_);
      let_settle_ = let;
    }
    let_settle_changed_.notify_all();
  }

  void join_settles() {
    std::vector<std::thread> running;
    {
      std::lock_guard lock(mutex_);
      running.swap(settles_);
    }
    for (auto& thread : running) thread.join();
  }

  Status paste(const std::string& text) {
    FocusTarget target(handle_of(field_.window()), handle_of(field_.focused()));
    return paste_text(ports_, text, target);
  }

  // Polls the field until it shows the text; the bound only catches a paste that never lands.
  std::wstring field_once_it_shows(const std::wstring& expected) {
    const ULONGLONG deadline = GetTickCount64() + 60'000;
    std::wstring seen = field_.text();
    while (seen != expected && GetTickCount64() < deadline) {
      Sleep(20);
      seen = field_.text();
    }
    return seen;
  }

  FocusedWindow field_;
  SavedClipboard slot_;
  PastePorts ports_;
  std::mutex mutex_;
  std::condition_variable let_settle_changed_;
  bool let_settle_ = true;  // guarded by mutex_
  std::vector<std::thread> settles_;
};

TEST_F(PasteRoad, TheTextLandsInTheFieldAndTheUsersClipboardComesBack) {
  const Copied users{L"the user's own words", {1, 2, 3, 4}};
  ASSERT_TRUE(copy(users));
  const DWORD before = GetClipboardSequenceNumber();

  const Status pasted = paste("dictated into the field");
  ASSERT_TRUE(pasted) << pasted.error();
  // The dictation went onto the clipboard to be pasted: its number moved on.
  const DWORD put = GetClipboardSequenceNumber();
  EXPECT_GT(put, before);
  EXPECT_EQ(field_once_it_shows(L"dictated into the field"), L"dictated into the field");

  join_settles();
  const Copied back = on_clipboard();
  EXPECT_EQ(back.text, users.text);
  EXPECT_EQ(back.own, users.own);
  // Putting the user's clipboard back is a change of its own.
  EXPECT_GT(GetClipboardSequenceNumber(), put);
  EXPECT_FALSE(slot_.record.has_value());
}

TEST_F(PasteRoad, ACopyMadeWhileThePasteSettlesIsKept) {
  ASSERT_TRUE(copy({L"the user's own words", {}}));
  let_settle(false);
  const Status pasted = paste("dictated");
  ASSERT_TRUE(pasted) << pasted.error();
  ASSERT_EQ(field_once_it_shows(L"dictated"), L"dictated");
  // Somebody copies after the field took the paste and before the user's clipboard went back:
  // that copy is newer than what the paste saved.
  const Copied newer{L"copied meanwhile", {9}};
  ASSERT_TRUE(copy(newer));
  let_settle(true);
  join_settles();
  const Copied kept = on_clipboard();
  EXPECT_EQ(kept.text, newer.text);
  EXPECT_EQ(kept.own, newer.own);
}

TEST_F(PasteRoad, AFocusThatMovedStopsThePasteAndLeavesTheClipboardAsItWas) {
  const Copied users{L"the user's own words", {5, 6}};
  ASSERT_TRUE(copy(users));
  // The target names another control of the window than the one with the focus.
  FocusTarget elsewhere(handle_of(field_.window()), handle_of(field_.window()));
  const Status pasted = paste_text(ports_, "never pasted", elsewhere);
  ASSERT_FALSE(pasted);
  EXPECT_EQ(pasted.error(), "the focus moved before the paste");

  const Copied after = on_clipboard();
  EXPECT_EQ(after.text, users.text);
  EXPECT_EQ(after.own, users.own);
  EXPECT_EQ(field_.text(), L"");
}

}  // namespace
}  // namespace vesk::dictation
