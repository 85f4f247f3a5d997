// A desktop that a test scripts: windows and the threads and processes behind them, this
// program's own elevation, COM's apartments per thread, and a UI Automation element tree
// with one focused node and a root, where every read of a node (current and cached
// properties, children, parents, patterns, text ranges), the focus query and the comparison
// can be made to fail. Each call can take a fixed time on a FakeClock, and calls on a node a
// time of that node's own.
//
// It checks what a caller must give back: the UI Automation objects still alive, the process
// handles still open, and each thread's COM entries against its CoUninitialize calls.
//
// The objects it hands out share its state, so one that outlives the SimDesktop stays safe.
// All of it may be called from several threads while the test changes the script.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "platform/automation/ports.h"

namespace vesk::platform {

struct SimWindow {
  uint32_t thread = 0;
  uint32_t process = 0;
};

// A GUI thread: its focus and caret windows, or the failure GetGUIThreadInfo gives for it.
struct SimGuiThread {
  WindowHandle focus = 0;
  WindowHandle caret = 0;
  std::optional<WinFailure> failure;
};

struct SimProcess {
  bool openable = true;  // false: OpenProcess is refused (access denied)
  bool elevated = false;
  std::optional<WinFailure> token_failure;  // opening or reading the token fails
  std::u16string image_path;                // its units as stored, lone surrogates and all
};

// One read of a node: its value, or the failure the call gives.
template <class T>
struct SimRead {
  T value{};
  std::optional<WinFailure> failure;
};

// One element of the tree.
struct SimNode {
  SimRead<int32_t> control_type;
  SimRead<std::u16string> localized_type;
  SimRead<bool> value_pattern;      // whether the Value pattern is there
  SimRead<bool> read_only;          // the Value pattern's read-only flag
  SimRead<bool> text_edit_pattern;  // whether the TextEdit pattern is there

  // Read through caches (built on request) and by the current-property call alike; IsPassword
  // is the Boolean false unless scripted.
  SimRead<std::u16string> name;
  SimRead<PropertyValue> is_password{false};
  // Refreshing the element (BuildUpdatedCache) and the cached children: the whole call, its
  // Length, and the GetElement of the listed indexes fail.
  std::optional<WinFailure> refresh_failure;
  std::optional<WinFailure> children_failure;
  std::optional<WinFailure> children_length_failure;
  std::vector<int32_t> failed_children;
  // GetParentElementBuildCache asked for this node's parent fails.
  std::optional<WinFailure> parent_failure;

  // The field's text: what the Text pattern's ranges hold (GetText fails with `text.failure`)
  // and what the Value pattern's CurrentValue answers (failing with `value_failure`).
  SimRead<std::u16string> text;
  std::optional<WinFailure> value_failure;
  SimRead<bool> text_pattern;  // whether the Text pattern is there
  std::optional<WinFailure> document_range_failure;
  // The selection, in UTF-16 units: it starts at `caret` and covers `selected` units.
  size_t caret = 0;
  size_t selected = 0;
  std::optional<WinFailure> selection_failure;
  bool no_selection = false;  // GetSelection answers an empty array
  std::optional<WinFailure> clone_failure;
  std::optional<WinFailure> move_failure;  // both MoveEndpoint calls
  // A Character move covers one UTF-16 unit unless this is set; then it covers both halves of
  // a surrogate pair.
  bool pairs_move_as_one = false;

  // Every call on this node's element, patterns and ranges takes this much longer.
  Nanos latency{0};
};
using SimNodeId = size_t;

// Failures of the client's own tree calls.
struct SimTreeFailures {
  std::optional<WinFailure> root;           // GetRootElement
  std::optional<WinFailure> walker;         // get_ControlViewWalker
  std::optional<WinFailure> cache_request;  // CreateCacheRequest
  std::optional<WinFailure> add_property;   // AddProperty
  std::optional<WinFailure> tree_scope;     // put_TreeScope
};

// The timeouts a client was given; none where it was not set.
struct SimClientTimeouts {
  std::optional<std::chrono::milliseconds> connection;
  std::optional<std::chrono::milliseconds> transaction;
};

// How a window answers WM_NULL: always, never, refusing the first `refused` sends, or hung
// (refusing) until the clock reaches `hung_until`. A refused send takes the whole timeout.
struct SimNullAnswers {
  bool never = false;
  int refused = 0;
  std::optional<Nanos> hung_until;
};

// A window's place on the simulated screen: its rectangle (none: GetWindowRect fails) and its
// DPI (0: GetDpiForWindow fails).
struct SimFrame {
  std::optional<ScreenRect> rect;
  uint32_t dpi = 96;
};

class SimDesktop final : public Desktop, public Com, public UiAutomation {
 public:
  // Without a clock, calls take no time.
  explicit SimDesktop(FakeClock* clock = nullptr);
  ~SimDesktop() override;

  // The three ports, all served by `desktop`.
  static DesktopPorts ports(const std::shared_ptr<SimDesktop>& desktop);

  // --- the script ---
  void set_foreground(WindowHandle window);
  void add_window(WindowHandle window, SimWindow owner);
  void set_thread(uint32_t thread, SimGuiThread info);
  void set_process(uint32_t process, SimProcess facts);
  void set_own_elevation(bool elevated, std::optional<WinFailure> failure = std::nullopt);
  // Every call into the desktop moves the clock by this much.
  void set_latency(Nanos latency);
  // A window that exists answers WM_NULL at once unless scripted here.
  void set_null_answers(WindowHandle window, SimNullAnswers answers);
  // Every WM_NULL sent, by window, in order.
  std::vector<WindowHandle> null_sends() const;

  // COM: CoInitializeEx fails outright on every thread; the calling thread is put in (or
  // taken out of) a single-threaded apartment of its own, so that entering the
  // multithreaded one answers "changed mode".
  void fail_com_initialize(bool fail);
  void enter_other_apartment();
  void leave_other_apartment();

  // UI Automation: the client cannot be made; the system is old enough to lack
  // IUIAutomation2; setting a timeout fails.
  void fail_create_client(std::optional<WinFailure> failure);
  void set_newer_interface(bool there);
  void fail_timeouts(std::optional<WinFailure> failure);

  SimNodeId add_node(SimNode node, std::optional<SimNodeId> parent = std::nullopt);
  void set_node(SimNodeId id, SimNode node);
  // The focused node; none makes GetFocusedElement succeed with a null element.
  void set_focused(std::optional<SimNodeId> id);
  // The next `times` GetFocusedElement calls fail with `failure`.
  void fail_focus(size_t times, WinFailure failure = WinFailure{0x80004005, "Unspecified error"});
  // CompareElements fails while this is set.
  void fail_compare(std::optional<WinFailure> failure);
  // The node GetRootElement answers (the desktop); without one it fails.
  void set_root(SimNodeId id);
  void fail_tree(SimTreeFailures failures);
  // The user at work in a field: new text (the caret kept, pulled back to the end when the
  // text got shorter) and a new caret or selection.
  void set_text(SimNodeId id, std::u16string text);
  void set_caret(SimNodeId id, size_t caret, size_t selected = 0);
  // The text a node holds now.
  std::u16string text_of(SimNodeId id) const;

  // The pointer (none: GetCursorPos fails) and the windows' frames; a window without one has
  // neither rectangle nor DPI. These calls stay out of calls(): the pill polls them for as
  // long as the program runs.
  void set_cursor(std::optional<ScreenPoint> cursor);
  void set_frame(WindowHandle window, std::optional<SimFrame> frame);

  // --- what the callers did ---
  size_t live_objects() const;
  size_t open_handles() const;
  // No thread holds a COM entry, no thread called CoUninitialize more often than it entered,
  // and none left COM for good while it still held objects it had obtained.
  bool com_balanced() const;
  // The calling thread's COM entries not yet given back.
  int com_entries() const;
  // One row for each client made, in order.
  std::vector<SimClientTimeouts> client_timeouts() const;
  // Every call in order, by the Windows name of what it stands for.
  std::vector<std::string> calls() const;

  // --- the ports ---
  WindowHandle foreground_window() override;
  std::optional<WindowOwner> window_owner(WindowHandle window) override;
  WinResult<GuiThreadInfo> gui_thread_info(uint32_t thread) override;
  WinResult<ProcessHandle> open_process_limited(uint32_t process) override;
  void close_handle(ProcessHandle handle) override;
  WinResult<bool> process_elevated(ProcessHandle process) override;
  WinResult<bool> own_process_elevated() override;
  WinResult<std::u16string> process_image_path(ProcessHandle process, size_t buffer_units) override;
  bool window_answers_null(WindowHandle window, uint32_t timeout_ms) override;
  WinResult<ScreenPoint> cursor_pos() override;
  WinResult<ScreenRect> window_rect(WindowHandle window) override;
  uint32_t dpi_for_window(WindowHandle window) override;

  ComInit initialize_multithreaded() override;
  void uninitialize() override;

  WinResult<std::unique_ptr<AutomationClient>> create_client() override;

  struct State;
  struct Screen;

 private:
  std::shared_ptr<State> state_;
  static std::shared_ptr<Screen> make_screen();  // sim_screen.cpp
  std::shared_ptr<Screen> screen_ = make_screen();
};

}  // namespace vesk::platform
