// A desktop that a test scripts: windows and the threads and processes behind them, this
// program's own elevation, COM's apartments per thread, and a UI Automation element tree
// with one focused node, where every read of a node, the focus query and the comparison can
// be made to fail. Each call can take a fixed time on a FakeClock.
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
};
using SimNodeId = size_t;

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

  ComInit initialize_multithreaded() override;
  void uninitialize() override;

  WinResult<std::unique_ptr<AutomationClient>> create_client() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vesk::platform
