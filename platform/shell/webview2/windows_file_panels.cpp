#include "platform/shell/webview2/windows_file_panels.h"

#include <windows.h>
#include <shobjidl.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/shell/webview2/windows_window_class.h"
#include "platform/windows_com.h"
#include "platform/windows_failure.h"
#include "platform/windows_text.h"

namespace vesk::shell {
namespace {

using platform::ComRef;

constexpr UINT kShowPanel = WM_APP + 0x51;
constexpr wchar_t kPanelWindowClass[] = L"VeskFilePanels";
// HRESULT_FROM_WIN32(ERROR_CANCELLED): the person closed the panel without choosing.
const HRESULT kPanelCancelled = HRESULT_FROM_WIN32(ERROR_CANCELLED);

std::string failure_text(HRESULT result) { return platform::win_failure_text(platform::failure_of(result)); }

// What one posted message runs; the message owns it.
struct PanelJob {
  std::function<void()> run;
};

LRESULT CALLBACK panel_window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == kShowPanel) {
    std::unique_ptr<PanelJob> job(reinterpret_cast<PanelJob*>(l));
    job->run();
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

// The asking thread's message-only window, made at its first panel; the system takes it when
// the thread ends. None, with the system's reason, when it cannot be made.
Result<HWND> panel_window() {
  VESK_TRY(register_window_class(kPanelWindowClass, panel_window_procedure, "the file panels' window class"));
  thread_local HWND window = nullptr;
  if (!window || !IsWindow(window))
    window = CreateWindowExW(0, kPanelWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
  if (!window) return fail("its window cannot be made: " + platform::win_failure_text(platform::last_win32_failure()));
  return window;
}

// Runs `run` from the asking thread's loop, after `show` has returned. What cannot be posted
// breaks the answer off with the system's reason.
void later(const char* what, PanelReply done, std::function<void(PanelReply)> run) {
  auto window = panel_window();
  if (!window) {
    done.break_off(std::string("the ") + what + " could not be shown: " + window.error());
    return;
  }
  auto job = std::make_unique<PanelJob>(PanelJob{[done, run = std::move(run)] { run(done); }});
  if (!PostMessageW(*window, kShowPanel, 0, reinterpret_cast<LPARAM>(job.get()))) {
    done.break_off(std::string("the ") + what + " could not be shown: " +
                   platform::win_failure_text(platform::last_win32_failure()));
    return;
  }
  job.release();  // the message holds it now
}

// An extension as a pattern of the dialog's filter, or none for one the pattern language
// cannot say (its separators and wildcards), which then admits nothing rather than more.
std::optional<std::wstring> extension_pattern(const std::string& extension) {
  if (extension.find_first_of(";*?") != std::string::npos) return std::nullopt;
  return L"*." + platform::wide(extension);
}

// Shows the dialog made from `clsid`, after `prepare` set it up, and answers what was chosen.
// The dialog's own matching of extensions ignores case, as "mp4" admits Talk.MP4.
template <class Dialog>
void run_dialog(const char* what, REFCLSID clsid, const std::function<HRESULT(Dialog&)>& prepare, PanelReply done) {
  const std::string name = what;
  // The dialog needs a single-threaded apartment; the host's main thread has one already.
  platform::StaApartment apartment;
  if (FAILED(apartment.result())) {
    done.break_off("the " + name + " needs a single-threaded COM apartment on its thread: " +
                   failure_text(apartment.result()));
    return;
  }
  ComRef<Dialog> dialog;
  HRESULT made = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(Dialog), dialog.out_void());
  if (FAILED(made) || !dialog) {
    done.break_off("the " + name + " could not be made: " + failure_text(FAILED(made) ? made : E_POINTER));
    return;
  }
  if (HRESULT set = prepare(*dialog.get()); FAILED(set)) {
    done.break_off("the " + name + " could not be set up: " + failure_text(set));
    return;
  }
  // No parent window: the platform's default placement, in front of this program.
  const HRESULT shown = dialog->Show(nullptr);
  if (shown == kPanelCancelled) {
    done(std::nullopt);
    return;
  }
  if (FAILED(shown)) {
    done.break_off("the " + name + " could not be shown: " + failure_text(shown));
    return;
  }
  ComRef<IShellItem> item;
  if (FAILED(dialog->GetResult(item.out())) || !item) {
    done(PanelItem::elsewhere("the chosen item is not a file on this computer"));
    return;
  }
  PWSTR path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) {
    done(PanelItem::elsewhere("the chosen item is not a file on this computer"));
    return;
  }
  std::filesystem::path chosen{std::wstring(path)};
  CoTaskMemFree(path);
  done(PanelItem::local(std::move(chosen)));
}

HRESULT add_options(IFileDialog& dialog, FILEOPENDIALOGOPTIONS more) {
  FILEOPENDIALOGOPTIONS options = 0;
  if (HRESULT got = dialog.GetOptions(&options); FAILED(got)) return got;
  // Only items the file system can name: the caller opens or writes the path.
  return dialog.SetOptions(options | more | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR);
}

class WindowsOpenPanel final : public OpenPanel {
 public:
  void show(const OpenPanelBuilder& panel, PanelReply done) override {
    const std::optional<PanelFilter> filter = panel.filter();
    later("open panel", std::move(done), [filter](PanelReply reply) {
      run_dialog<IFileOpenDialog>(
          "open panel", CLSID_FileOpenDialog,
          [&filter](IFileOpenDialog& dialog) -> HRESULT {
            if (HRESULT set = add_options(dialog, FOS_FILEMUSTEXIST); FAILED(set)) return set;
            if (!filter) return S_OK;
            std::wstring patterns;
            for (const std::string& extension : filter->extensions)
              if (auto pattern = extension_pattern(extension)) patterns += (patterns.empty() ? L"" : L";") + *pattern;
            const std::wstring title = platform::wide(filter->name);
            const COMDLG_FILTERSPEC spec{title.c_str(), patterns.c_str()};
            return dialog.SetFileTypes(1, &spec);
          },
          std::move(reply));
    });
  }
};

class WindowsSavePanel final : public SavePanel {
 public:
  void show(const SavePanelBuilder& panel, PanelReply done) override {
    const std::wstring name = platform::wide(panel.file_name());
    later("save panel", std::move(done), [name](PanelReply reply) {
      run_dialog<IFileSaveDialog>(
          "save panel", CLSID_FileSaveDialog,
          [&name](IFileSaveDialog& dialog) -> HRESULT {
            // Choosing a file that is there asks first, as the system's save panels do.
            if (HRESULT set = add_options(dialog, FOS_OVERWRITEPROMPT); FAILED(set)) return set;
            return dialog.SetFileName(name.c_str());
          },
          std::move(reply));
    });
  }
};

}  // namespace

std::shared_ptr<OpenPanel> make_windows_open_panel() { return std::make_shared<WindowsOpenPanel>(); }
std::shared_ptr<SavePanel> make_windows_save_panel() { return std::make_shared<WindowsSavePanel>(); }

}  // namespace vesk::shell
