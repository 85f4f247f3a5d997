// The WebView2 host's open and save panels as a person meets them: the system's item dialog,
// shown from its own message on a thread that turns its loop (as the host's main thread does),
// driven here through its window: a name typed into its name box and Open or Save pressed, or
// the dialog cancelled. The answer arrives once, on that thread, after `show` has returned.
#include "platform/shell/webview2/windows_file_panels.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "tests/platform/windows_ui_thread.h"
#include "tests/system_kit.h"

namespace vesk::shell {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Only a hang ends a wait: a dialog under Wine on a loaded machine takes seconds to come up.
constexpr auto kHang = 60s;

std::wstring class_of(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

std::wstring text_of(HWND window) {
  std::wstring text(size_t(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(size_t(GetWindowTextW(window, text.data(), int(text.size()))));
  return text;
}

// The visible dialog of the thread, once it is up.
HWND wait_for_dialog(DWORD thread) {
  const auto deadline = Steady::now() + kHang;
  while (Steady::now() < deadline) {
    HWND found = nullptr;
    EnumThreadWindows(
        thread,
        [](HWND window, LPARAM out) -> BOOL {
          if (!IsWindowVisible(window) || class_of(window) != L"#32770") return TRUE;
          *reinterpret_cast<HWND*>(out) = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    if (found) return found;
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

// The dialog's name box: the edit control that holds the keyboard's focus when it opens.
HWND wait_for_name_box(DWORD thread, HWND dialog) {
  const auto deadline = Steady::now() + kHang;
  while (Steady::now() < deadline) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (GetGUIThreadInfo(thread, &info) && info.hwndFocus && IsChild(dialog, info.hwndFocus) &&
        class_of(info.hwndFocus) == L"Edit")
      return info.hwndFocus;
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

// Whether one of the dialog's combo boxes offers an entry that holds `text`.
bool offers(HWND dialog, const std::wstring& text) {
  struct Look {
    std::wstring text;
    bool found = false;
  } look{text};
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM l) -> BOOL {
        auto* look = reinterpret_cast<Look*>(l);
        if (class_of(child) != L"ComboBox") return TRUE;
        const LRESULT count = SendMessageW(child, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
          std::wstring entry(size_t(SendMessageW(child, CB_GETLBTEXTLEN, WPARAM(i), 0)) + 1, L'\0');
          SendMessageW(child, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(entry.data()));
          if (entry.find(look->text) != std::wstring::npos) look->found = true;
        }
        return !look->found;
      },
      reinterpret_cast<LPARAM>(&look));
  return look.found;
}

// One panel's answer, as the waiting side sees it.
struct Answer {
  PanelEnds ends = panel_channel();
  std::shared_ptr<std::atomic<bool>> came = std::make_shared<std::atomic<bool>>(false);
  Answer() {
    ends.wait.when_answered([came = came] { came->store(true); });
  }
  bool wait() const {
    const auto deadline = Steady::now() + kHang;
    while (!came->load() && Steady::now() < deadline) std::this_thread::sleep_for(20ms);
    return came->load();
  }
};

// Types `name` into the dialog's name box, presses its OK button and answers the local path the
// panel gave back; none, with the failure said, when it gave back none.
std::optional<std::filesystem::path> choose(HWND dialog, HWND name_box, const std::filesystem::path& name,
                                            const Answer& answer) {
  SendMessageW(name_box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
  PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  if (!answer.wait()) {
    ADD_FAILURE() << "the panel never answered";
    return std::nullopt;
  }
  const auto chosen = answer.ends.wait.answered();
  if (!chosen) {
    ADD_FAILURE() << "the panel answered nothing chosen";
    return std::nullopt;
  }
  auto path = chosen->to_local_path();
  if (!path) {
    ADD_FAILURE() << path.error();
    return std::nullopt;
  }
  return *path;
}

class WindowsFilePanels : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = testing::make_temp_folder("vesk-panels-");
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(ui.ready());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::filesystem::path folder;
  testing::UiThread ui;
};

TEST_F(WindowsFilePanels, TheOpenPanelShowsItsFilterAndAnswersTheFileChosen) {
  const std::filesystem::path talk = folder / "Talk.MP4";
  std::ofstream(talk) << "not really a film";
  auto panel = make_windows_open_panel();
  Answer answer;
  ui.run([&] {
    OpenPanelBuilder builder;
    builder.add_filter("Audio, video", {"mp3", "mp4", "bad;*"});
    panel->show(builder, answer.ends.reply);
  });
  EXPECT_FALSE(answer.came->load()) << "show waited for the person";
  const HWND dialog = wait_for_dialog(ui.id());
  ASSERT_TRUE(dialog) << "no dialog came up";
  EXPECT_TRUE(offers(dialog, L"Audio, video"));
  const HWND name_box = wait_for_name_box(ui.id(), dialog);
  ASSERT_TRUE(name_box) << "the dialog's name box never took the focus";
  const auto path = choose(dialog, name_box, talk, answer);
  ASSERT_TRUE(path);
  EXPECT_TRUE(std::filesystem::equivalent(*path, talk)) << path->string();
}

TEST_F(WindowsFilePanels, ACancelledPanelAnswersNothingChosen) {
  auto open = make_windows_open_panel();
  auto save = make_windows_save_panel();
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "open" : "save");
    Answer answer;
    ui.run([&] {
      if (which == 0)
        open->show(OpenPanelBuilder{}, answer.ends.reply);
      else
        save->show(SavePanelBuilder{}.set_file_name("notes.txt"), answer.ends.reply);
    });
    const HWND dialog = wait_for_dialog(ui.id());
    ASSERT_TRUE(dialog) << "no dialog came up";
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(answer.wait());
    EXPECT_FALSE(answer.ends.wait.answered());
  }
}

TEST_F(WindowsFilePanels, TheSavePanelSuggestsTheNameAndAnswersThePlaceChosen) {
  auto panel = make_windows_save_panel();
  Answer answer;
  ui.run([&] { panel->show(SavePanelBuilder{}.set_file_name("Réunion du lundi.txt"), answer.ends.reply); });
  const HWND dialog = wait_for_dialog(ui.id());
  ASSERT_TRUE(dialog) << "no dialog came up";
  const HWND name_box = wait_for_name_box(ui.id(), dialog);
  ASSERT_TRUE(name_box) << "the dialog's name box never took the focus";
  EXPECT_EQ(text_of(name_box), L"R\u00e9union du lundi.txt");
  const std::filesystem::path place = folder / "kept.txt";
  const auto path = choose(dialog, name_box, place, answer);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->filename(), "kept.txt");
  EXPECT_TRUE(std::filesystem::equivalent(path->parent_path(), folder)) << path->string();
  EXPECT_FALSE(std::filesystem::exists(place)) << "the panel only chooses; the caller writes";
}

}  // namespace
}  // namespace vesk::shell
