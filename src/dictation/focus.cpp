/*
 * Finding where a paste would land goes from cheap window questions to costly UI Automation ones.
 * The probe takes the foreground window, turns it away when its program is elevated and this one
 * is not, accepts a shown caret at once, and otherwise enters COM and asks for the focused
 * element. The result is a target that the later test compares with a fresh reading of the same
 * window, focus window and element. Because the target can hold COM objects, probing, testing and
 * releasing belong on one thread. The lookup of the foreground program's name uses none of this
 * state.
 */
#include "src/dictation/focus.h"

#include <cassert>
#include <chrono>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/unicode.h"
#include "src/dictation/uia.h"

namespace vesk::dictation {
namespace {

using namespace std::chrono_literals;
using platform::WindowHandle;

// Each miss is followed by a pause, so ten misses add 10 x 25 ms = 250 ms of sleep to the time the
// calls themselves take.
constexpr int kFocusTries = 10;
constexpr auto kFocusRetryPause = 25ms;
constexpr auto kAutomationTimeout = 500ms;
constexpr size_t kImagePathUnits = 1024;

std::string nothing_answered(const std::string& app) { return fmt::format("{}: nothing answered for the focus", app); }
std::string not_a_field(std::string_view kind, const std::string& app) {
  return fmt::format("focus is {} ({}), not a text field", kind, app);
}

// The token test on an opened process; a token that cannot be read counts as not elevated.
bool elevated(platform::Desktop& desktop, platform::ProcessHandle process) {
  auto answer = desktop.process_elevated(process);
  return answer && *answer;
}

// Strips `ending` from the end of `name` as often as it is there, matched exactly.
void strip_all(std::string& name, std::string_view ending) {
  // The size test keeps the subtraction from wrapping around on a short name. "setup.exe.exe"
  // becomes "setup", and ".exe" alone becomes empty. An empty `ending` would match forever, so
  // callers must pass a real one.
  while (name.size() >= ending.size() && std::string_view(name).substr(name.size() - ending.size()) == ending)
    name.resize(name.size() - ending.size());
}

}  // namespace

// `automation_` stays null here, which is how `focus_unchanged` recognises a caret target and
// stops after the two window comparisons.
FocusTarget::FocusTarget(WindowHandle window, WindowHandle focus_window)
    : role_("caret"), window_(window), focus_window_(focus_window), thread_(std::this_thread::get_id()) {}

FocusTarget::FocusTarget(WindowHandle window, WindowHandle focus_window, std::shared_ptr<platform::Com> com,
                         bool com_initialized)
    : window_(window),
      focus_window_(focus_window),
      com_(std::move(com)),
      com_initialized_(com_initialized),
      thread_(std::this_thread::get_id()) {}

// `com_initialized_` is a plain bool that a move would merely copy. Swapping in false leaves the
// source with nothing to release, so its destructor returns early. `thread_` stays the probing
// thread's id, wherever the move happens.
FocusTarget::FocusTarget(FocusTarget&& other) noexcept
    : role_(std::move(other.role_)),
      window_(other.window_),
      focus_window_(other.focus_window_),
      automation_(std::move(other.automation_)),
      element_(std::move(other.element_)),
      com_(std::move(other.com_)),
      com_initialized_(std::exchange(other.com_initialized_, false)),
      thread_(other.thread_) {}

FocusTarget& FocusTarget::operator=(FocusTarget&& other) noexcept {
  if (this != &other) {
    // The old objects and COM entry must go while the old `com_` is still here, since `release`
    // leaves COM through it. The self-assignment test above keeps a target from emptying itself.
    release();
    role_ = std::move(other.role_);
    window_ = other.window_;
    focus_window_ = other.focus_window_;
    automation_ = std::move(other.automation_);
    element_ = std::move(other.element_);
    com_ = std::move(other.com_);
    com_initialized_ = std::exchange(other.com_initialized_, false);
    thread_ = other.thread_;
  }
  return *this;
}

FocusTarget::~FocusTarget() { release(); }

platform::AutomationClient* FocusTarget::automation() const {
  assert(std::this_thread::get_id() == thread_ && "a focus target is used on the thread that probed");
  return automation_.get();
}

platform::AutomationElement* FocusTarget::element() const {
  assert(std::this_thread::get_id() == thread_ && "a focus target is used on the thread that probed");
  return element_.get();
}

void FocusTarget::release() {
  // Caret targets and moved-from ones return before the thread test, so they may be destroyed on
  // any thread.
  if (!element_ && !automation_ && !com_initialized_) return;
  // COM objects belong to the apartment entered on the probing thread; giving them back (or
  // leaving COM) anywhere else unbalances that thread.
  assert(std::this_thread::get_id() == thread_ && "a focus target is released on the thread that probed");
  // The element and the client must be given back before COM is left, because their release calls
  // still need the apartment. Clearing the flag makes a second call do nothing.
  element_.reset();
  automation_.reset();
  if (std::exchange(com_initialized_, false) && com_) com_->uninitialize();
}

Result<FocusTarget> probe_focus(const platform::DesktopPorts& ports, Clock& clock,
                                const std::optional<std::string>& app_name) {
  const std::string app = app_name.value_or("");
  platform::Desktop& desktop = *ports.desktop;

  const WindowHandle window = desktop.foreground_window();
  if (!window) return fail("nothing has the focus");

  // An elevated program does not take input from one that is not; a process that cannot be
  // opened is let through, and so is one whose token cannot be read.
  const auto owner = desktop.window_owner(window);
  // Without an owner, both the elevation test and the caret test are skipped, and the probe goes
  // on to UI Automation with a focus window of 0.
  if (owner) {
    if (auto opened = desktop.open_process_limited(owner->process)) {
      bool target_elevated = false;
      {
        platform::HeldProcess process(desktop, *opened);
        target_elevated = elevated(desktop, process.handle());
      }
      // Only the mixed case fails: an elevated target is fine when this process is elevated too.
      // Unlike the target's token, an unreadable own token leads to refusal.
      if (target_elevated) {
        auto own = desktop.own_process_elevated();
        if (!(own && *own)) return fail(fmt::format("{} runs as administrator", app));
      }
    }
  }

  // A caret shown by the foreground GUI thread decides at once, without COM.
  WindowHandle focus_window = 0;
  if (owner) {
    if (auto info = desktop.gui_thread_info(owner->thread)) {
      if (info->caret) return FocusTarget(window, info->focus);
      focus_window = info->focus;
    }
  }

  // From here on, every road that does not hand the target over releases it: the element,
  // then the client, then COM's entry when there was one.
  const bool entered = platform::com_entered(ports.com->initialize_multithreaded());
  FocusTarget target(window, focus_window, ports.com, entered);
  auto client = ports.automation->create_client();
  if (!client) return fail(not_a_field("UI Automation: " + platform::win_failure_text(client.failure()), app));
  target.automation_ = std::move(*client);

  // The timeouts are best effort: when they cannot be reached or set, the probe goes on with those
  // the client already has.
  if (auto timeouts = target.automation_->timeouts()) {
    (void)timeouts->set_connection_timeout(kAutomationTimeout);
    (void)timeouts->set_transaction_timeout(kAutomationTimeout);
  }

  for (int attempt = 0; attempt < kFocusTries && !target.element_; ++attempt) {
    // A successful call that brings back a null element counts as a miss, the same as a failed
    // call.
    auto element = target.automation_->focused_element();
    if (element && *element)
      target.element_ = std::move(*element);
    else
      clock.sleep_for(kFocusRetryPause);  // after the last miss too
  }
  if (!target.element_) return fail(nothing_answered(app));

  platform::AutomationElement& element = *target.element_;
  // A control type that cannot be read is passed to `takes_text` as 0, so that function still
  // makes the decision.
  const int32_t control_type = element.control_type().value_or(0);
  const auto localized = element.localized_control_type();
  const std::string kind = localized ? utf8_from_utf16(*localized) : std::string();

  if (!takes_text(element, control_type)) {
    // An element that was found but has no readable kind gives the same failure text as finding no
    // element, since there is no kind to name.
    if (kind.empty()) return fail(nothing_answered(app));
    return fail(not_a_field(kind, app));
  }
  target.role_ = kind.empty() ? "automation" : kind;
  return target;
}

bool focus_unchanged(const platform::DesktopPorts& ports, const FocusTarget& target) {
  platform::Desktop& desktop = *ports.desktop;
  const WindowHandle window = desktop.foreground_window();
  if (window != target.window()) return false;

  // As in the probe, a failed query reads as 0. Two failed queries therefore match, while a
  // failure on one side alone counts as a moved focus unless the other side reported 0 itself.
  WindowHandle focus_window = 0;
  if (const auto owner = desktop.window_owner(window))
    if (auto info = desktop.gui_thread_info(owner->thread)) focus_window = info->focus;
  if (focus_window != target.focus_window()) return false;

  platform::AutomationClient* client = target.automation();
  if (!client) return true;
  auto current = client->focused_element();
  if (!current || !*current) return false;
  // UI Automation can hand out a new object for the same element, so comparing pointers would
  // report a move that never happened.
  auto same = client->compare_elements(*target.element(), **current);
  return same && *same;
}

std::optional<ForegroundApp> foreground_app(platform::Desktop& desktop) {
  const WindowHandle window = desktop.foreground_window();
  if (!window) return std::nullopt;
  const auto owner = desktop.window_owner(window);
  // A window without a readable program gives an object with both texts absent, which callers can
  // tell apart from no foreground window at all.
  if (!owner) return ForegroundApp{};
  auto opened = desktop.open_process_limited(owner->process);
  if (!opened) return ForegroundApp{};
  platform::WinResult<std::u16string> units = [&] {
    platform::HeldProcess process(desktop, *opened);
    return desktop.process_image_path(process.handle(), kImagePathUnits);
  }();
  if (!units) return ForegroundApp{};

  std::string path = utf8_from_utf16(*units);
  // A path such as C:\Windows\notepad.exe gives the file name "notepad.exe" and the name
  // "notepad". Without a backslash the whole path is the file name.
  const size_t slash = path.rfind('\\');
  std::string file_name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string name = file_name;
  // The order matters for mixed endings: "a.EXE.exe" becomes "a", but "a.exe.EXE" keeps its inner
  // ".exe". Other spellings such as ".Exe" stay.
  strip_all(name, ".exe");
  strip_all(name, ".EXE");
  return ForegroundApp{std::move(name), std::move(file_name)};
}

}  // namespace vesk::dictation
