#include "platform/automation/sim_desktop.h"

#include <map>
#include <mutex>
#include <set>

namespace vesk::platform {
namespace {

using std::chrono::milliseconds;

WinFailure access_denied() { return WinFailure{0x80070005, "Access is denied."}; }
WinFailure invalid_handle() { return WinFailure{0x80070006, "The handle is invalid."}; }
WinFailure invalid_argument() { return WinFailure{0x80070057, "The parameter is incorrect."}; }
WinFailure insufficient_buffer() {
  return WinFailure{0x8007007A, "The data area passed to a system call is too small."};
}

}  // namespace

struct SimDesktop::State {
  FakeClock* clock = nullptr;
  mutable std::mutex mutex;
  Nanos latency{0};

  WindowHandle foreground = 0;
  std::map<WindowHandle, SimWindow> windows;
  std::map<uint32_t, SimGuiThread> threads;
  std::map<uint32_t, SimProcess> processes;
  bool own_elevated = false;
  std::optional<WinFailure> own_failure;

  std::map<uint64_t, uint32_t> handles;  // open handle → its process
  uint64_t next_handle = 0x100;

  bool com_fails = false;
  std::map<std::thread::id, int> com_entries;
  std::set<std::thread::id> other_apartment;
  bool com_overreleased = false;

  std::optional<WinFailure> create_failure;
  bool newer_interface = true;
  std::optional<WinFailure> timeout_failure;
  std::vector<SimClientTimeouts> client_timeouts;

  std::vector<SimNode> nodes;
  std::vector<std::optional<SimNodeId>> parents;
  std::optional<SimNodeId> focused;
  size_t focus_failures = 0;
  WinFailure focus_failure;
  std::optional<WinFailure> compare_failure;

  std::map<WindowHandle, SimNullAnswers> null_answers;
  std::vector<WindowHandle> null_sends;

  size_t live = 0;
  std::map<std::thread::id, size_t> live_by_thread;  // by the thread that obtained them
  bool com_left_with_objects = false;
  std::vector<std::string> calls;

  // Records the call and lets its time pass; the clock moves outside the lock.
  void enter(const char* call) {
    Nanos wait{0};
    {
      std::lock_guard<std::mutex> l(mutex);
      calls.emplace_back(call);
      wait = latency;
    }
    if (clock && wait > Nanos{0}) clock->advance(wait);
  }
};

namespace {

using State = SimDesktop::State;

// Every object counts itself alive from its making to its release.
class Counted {
 public:
  explicit Counted(std::shared_ptr<State> state) : state_(std::move(state)), thread_(std::this_thread::get_id()) {
    std::lock_guard<std::mutex> l(state_->mutex);
    ++state_->live;
    ++state_->live_by_thread[thread_];
  }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ~Counted() {
    std::lock_guard<std::mutex> l(state_->mutex);
    --state_->live;
    --state_->live_by_thread[thread_];
  }

 protected:
  std::shared_ptr<State> state_;

 private:
  std::thread::id thread_;
};

class SimPlainObject final : public AutomationObject, Counted {
 public:
  using Counted::Counted;
};

class SimValuePattern final : public ValuePattern, Counted {
 public:
  SimValuePattern(std::shared_ptr<State> state, SimNodeId node) : Counted(std::move(state)), node_(node) {}
  WinResult<bool> is_read_only() override {
    state_->enter("IUIAutomationValuePattern::get_CurrentIsReadOnly");
    std::lock_guard<std::mutex> l(state_->mutex);
    const auto& read = state_->nodes[node_].read_only;
    if (read.failure) return *read.failure;
    return read.value;
  }

 private:
  SimNodeId node_;
};

class SimElement final : public AutomationElement, Counted {
 public:
  SimElement(std::shared_ptr<State> state, SimNodeId node) : Counted(std::move(state)), node_(node) {}
  SimNodeId node() const { return node_; }

  WinResult<int32_t> control_type() override {
    state_->enter("IUIAutomationElement::get_CurrentControlType");
    std::lock_guard<std::mutex> l(state_->mutex);
    const auto& read = state_->nodes[node_].control_type;
    if (read.failure) return *read.failure;
    return read.value;
  }
  WinResult<std::u16string> localized_control_type() override {
    state_->enter("IUIAutomationElement::get_CurrentLocalizedControlType");
    std::lock_guard<std::mutex> l(state_->mutex);
    const auto& read = state_->nodes[node_].localized_type;
    if (read.failure) return *read.failure;
    return read.value;
  }
  WinResult<std::unique_ptr<ValuePattern>> value_pattern() override {
    state_->enter("IUIAutomationElement::GetCurrentPattern(Value)");
    {
      std::lock_guard<std::mutex> l(state_->mutex);
      const auto& read = state_->nodes[node_].value_pattern;
      if (read.failure) return *read.failure;
      if (!read.value) return std::unique_ptr<ValuePattern>();
    }
    return std::unique_ptr<ValuePattern>(std::make_unique<SimValuePattern>(state_, node_));
  }
  WinResult<std::unique_ptr<AutomationObject>> text_edit_pattern() override {
    state_->enter("IUIAutomationElement::GetCurrentPattern(TextEdit)");
    {
      std::lock_guard<std::mutex> l(state_->mutex);
      const auto& read = state_->nodes[node_].text_edit_pattern;
      if (read.failure) return *read.failure;
      if (!read.value) return std::unique_ptr<AutomationObject>();
    }
    return std::unique_ptr<AutomationObject>(std::make_unique<SimPlainObject>(state_));
  }

 private:
  SimNodeId node_;
};

class SimTimeouts final : public AutomationTimeouts, Counted {
 public:
  SimTimeouts(std::shared_ptr<State> state, size_t client) : Counted(std::move(state)), client_(client) {}
  WinStatus set_connection_timeout(milliseconds timeout) override {
    state_->enter("IUIAutomation2::put_ConnectionTimeout");
    std::lock_guard<std::mutex> l(state_->mutex);
    if (state_->timeout_failure) return *state_->timeout_failure;
    state_->client_timeouts[client_].connection = timeout;
    return Done{};
  }
  WinStatus set_transaction_timeout(milliseconds timeout) override {
    state_->enter("IUIAutomation2::put_TransactionTimeout");
    std::lock_guard<std::mutex> l(state_->mutex);
    if (state_->timeout_failure) return *state_->timeout_failure;
    state_->client_timeouts[client_].transaction = timeout;
    return Done{};
  }

 private:
  size_t client_;
};

class SimClient final : public AutomationClient, Counted {
 public:
  SimClient(std::shared_ptr<State> state, size_t index) : Counted(std::move(state)), index_(index) {}

  std::unique_ptr<AutomationTimeouts> timeouts() override {
    state_->enter("IUIAutomation::QueryInterface(IUIAutomation2)");
    {
      std::lock_guard<std::mutex> l(state_->mutex);
      if (!state_->newer_interface) return nullptr;
    }
    return std::make_unique<SimTimeouts>(state_, index_);
  }
  WinResult<std::unique_ptr<AutomationElement>> focused_element() override {
    state_->enter("IUIAutomation::GetFocusedElement");
    std::optional<SimNodeId> focused;
    {
      std::lock_guard<std::mutex> l(state_->mutex);
      if (state_->focus_failures > 0) {
        --state_->focus_failures;
        return state_->focus_failure;
      }
      focused = state_->focused;
    }
    if (!focused) return std::unique_ptr<AutomationElement>();
    return std::unique_ptr<AutomationElement>(std::make_unique<SimElement>(state_, *focused));
  }
  WinResult<bool> compare_elements(const AutomationElement& first, const AutomationElement& second) override {
    state_->enter("IUIAutomation::CompareElements");
    {
      std::lock_guard<std::mutex> l(state_->mutex);
      if (state_->compare_failure) return *state_->compare_failure;
    }
    const auto* a = dynamic_cast<const SimElement*>(&first);
    const auto* b = dynamic_cast<const SimElement*>(&second);
    if (!a || !b) return invalid_argument();
    return a->node() == b->node();
  }

 private:
  size_t index_;
};

}  // namespace

SimDesktop::SimDesktop(FakeClock* clock) : state_(std::make_shared<State>()) { state_->clock = clock; }

SimDesktop::~SimDesktop() = default;

DesktopPorts SimDesktop::ports(const std::shared_ptr<SimDesktop>& desktop) { return {desktop, desktop, desktop}; }

void SimDesktop::set_foreground(WindowHandle window) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->foreground = window;
}

void SimDesktop::add_window(WindowHandle window, SimWindow owner) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->windows[window] = owner;
}

void SimDesktop::set_thread(uint32_t thread, SimGuiThread info) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->threads[thread] = std::move(info);
}

void SimDesktop::set_process(uint32_t process, SimProcess facts) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->processes[process] = std::move(facts);
}

void SimDesktop::set_own_elevation(bool elevated, std::optional<WinFailure> failure) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->own_elevated = elevated;
  state_->own_failure = std::move(failure);
}

void SimDesktop::set_latency(Nanos latency) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->latency = latency;
}

void SimDesktop::fail_com_initialize(bool fail) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->com_fails = fail;
}

void SimDesktop::enter_other_apartment() {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->other_apartment.insert(std::this_thread::get_id());
}

void SimDesktop::leave_other_apartment() {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->other_apartment.erase(std::this_thread::get_id());
}

void SimDesktop::fail_create_client(std::optional<WinFailure> failure) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->create_failure = std::move(failure);
}

void SimDesktop::set_newer_interface(bool there) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->newer_interface = there;
}

void SimDesktop::fail_timeouts(std::optional<WinFailure> failure) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->timeout_failure = std::move(failure);
}

SimNodeId SimDesktop::add_node(SimNode node, std::optional<SimNodeId> parent) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->nodes.push_back(std::move(node));
  state_->parents.push_back(parent);
  return state_->nodes.size() - 1;
}

void SimDesktop::set_node(SimNodeId id, SimNode node) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->nodes.at(id) = std::move(node);
}

void SimDesktop::set_focused(std::optional<SimNodeId> id) {
  std::lock_guard<std::mutex> l(state_->mutex);
  if (id) (void)state_->nodes.at(*id);  // a node the tree holds
  state_->focused = id;
}

void SimDesktop::fail_focus(size_t times, WinFailure failure) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->focus_failures = times;
  state_->focus_failure = std::move(failure);
}

void SimDesktop::fail_compare(std::optional<WinFailure> failure) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->compare_failure = std::move(failure);
}

size_t SimDesktop::live_objects() const {
  std::lock_guard<std::mutex> l(state_->mutex);
  return state_->live;
}

size_t SimDesktop::open_handles() const {
  std::lock_guard<std::mutex> l(state_->mutex);
  return state_->handles.size();
}

bool SimDesktop::com_balanced() const {
  std::lock_guard<std::mutex> l(state_->mutex);
  if (state_->com_overreleased || state_->com_left_with_objects) return false;
  for (const auto& [thread, entries] : state_->com_entries)
    if (entries != 0) return false;
  return true;
}

int SimDesktop::com_entries() const {
  std::lock_guard<std::mutex> l(state_->mutex);
  auto it = state_->com_entries.find(std::this_thread::get_id());
  return it == state_->com_entries.end() ? 0 : it->second;
}

std::vector<SimClientTimeouts> SimDesktop::client_timeouts() const {
  std::lock_guard<std::mutex> l(state_->mutex);
  return state_->client_timeouts;
}

std::vector<std::string> SimDesktop::calls() const {
  std::lock_guard<std::mutex> l(state_->mutex);
  return state_->calls;
}

WindowHandle SimDesktop::foreground_window() {
  state_->enter("GetForegroundWindow");
  std::lock_guard<std::mutex> l(state_->mutex);
  return state_->foreground;
}

std::optional<WindowOwner> SimDesktop::window_owner(WindowHandle window) {
  state_->enter("GetWindowThreadProcessId");
  std::lock_guard<std::mutex> l(state_->mutex);
  auto it = state_->windows.find(window);
  if (it == state_->windows.end()) return std::nullopt;
  return WindowOwner{it->second.thread, it->second.process};
}

WinResult<GuiThreadInfo> SimDesktop::gui_thread_info(uint32_t thread) {
  state_->enter("GetGUIThreadInfo");
  std::lock_guard<std::mutex> l(state_->mutex);
  auto it = state_->threads.find(thread);
  if (it == state_->threads.end()) return invalid_argument();
  if (it->second.failure) return *it->second.failure;
  return GuiThreadInfo{it->second.focus, it->second.caret};
}

WinResult<ProcessHandle> SimDesktop::open_process_limited(uint32_t process) {
  state_->enter("OpenProcess");
  std::lock_guard<std::mutex> l(state_->mutex);
  auto it = state_->processes.find(process);
  if (it == state_->processes.end()) return invalid_argument();
  if (!it->second.openable) return access_denied();
  const uint64_t handle = state_->next_handle;
  state_->next_handle += 4;
  state_->handles[handle] = process;
  return ProcessHandle{handle};
}

void SimDesktop::close_handle(ProcessHandle handle) {
  state_->enter("CloseHandle");
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->handles.erase(handle.value);
}

WinResult<bool> SimDesktop::process_elevated(ProcessHandle process) {
  state_->enter("OpenProcessToken");
  std::lock_guard<std::mutex> l(state_->mutex);
  auto handle = state_->handles.find(process.value);
  if (handle == state_->handles.end()) return invalid_handle();
  const SimProcess& facts = state_->processes[handle->second];
  if (facts.token_failure) return *facts.token_failure;
  return facts.elevated;
}

WinResult<bool> SimDesktop::own_process_elevated() {
  state_->enter("OpenProcessToken(GetCurrentProcess)");
  std::lock_guard<std::mutex> l(state_->mutex);
  if (state_->own_failure) return *state_->own_failure;
  return state_->own_elevated;
}

WinResult<std::u16string> SimDesktop::process_image_path(ProcessHandle process, size_t buffer_units) {
  state_->enter("QueryFullProcessImageNameW");
  std::lock_guard<std::mutex> l(state_->mutex);
  auto handle = state_->handles.find(process.value);
  if (handle == state_->handles.end()) return invalid_handle();
  const std::u16string& path = state_->processes[handle->second].image_path;
  if (path.size() + 1 > buffer_units) return insufficient_buffer();
  return path;
}

ComInit SimDesktop::initialize_multithreaded() {
  state_->enter("CoInitializeEx");
  std::lock_guard<std::mutex> l(state_->mutex);
  const auto self = std::this_thread::get_id();
  if (state_->com_fails) return ComInit::failed;
  if (state_->other_apartment.count(self)) return ComInit::changed_mode;
  int& entries = state_->com_entries[self];
  return entries++ == 0 ? ComInit::ok : ComInit::already_initialized;
}

void SimDesktop::uninitialize() {
  state_->enter("CoUninitialize");
  std::lock_guard<std::mutex> l(state_->mutex);
  int& entries = state_->com_entries[std::this_thread::get_id()];
  if (entries == 0) {
    state_->com_overreleased = true;
    return;
  }
  // Leaving the apartment for good while this thread still holds objects from it leaves them
  // dangling.
  if (--entries == 0 && state_->live_by_thread[std::this_thread::get_id()] > 0) state_->com_left_with_objects = true;
}

WinResult<std::unique_ptr<AutomationClient>> SimDesktop::create_client() {
  state_->enter("CoCreateInstance(CUIAutomation8)");
  size_t index = 0;
  {
    std::lock_guard<std::mutex> l(state_->mutex);
    if (state_->create_failure) return *state_->create_failure;
    index = state_->client_timeouts.size();
    state_->client_timeouts.emplace_back();
  }
  return std::unique_ptr<AutomationClient>(std::make_unique<SimClient>(state_, index));
}

}  // namespace vesk::platform

namespace vesk::platform {

void SimDesktop::set_null_answers(WindowHandle window, SimNullAnswers answers) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->null_answers[window] = answers;
}

std::vector<WindowHandle> SimDesktop::null_sends() const {
  std::lock_guard<std::mutex> l(state_->mutex);
  return state_->null_sends;
}

bool SimDesktop::window_answers_null(WindowHandle window, uint32_t timeout_ms) {
  bool answered = true;
  {
    std::lock_guard<std::mutex> l(state_->mutex);
    state_->null_sends.push_back(window);
    if (!state_->windows.contains(window)) return false;
    auto at = state_->null_answers.find(window);
    if (at != state_->null_answers.end()) {
      SimNullAnswers& script = at->second;
      if (script.never) {
        answered = false;
      } else if (script.refused > 0) {
        --script.refused;
        answered = false;
      } else if (script.hung_until && state_->clock && state_->clock->instant() < *script.hung_until) {
        answered = false;
      }
    }
  }
  if (!answered && state_->clock) state_->clock->advance(std::chrono::milliseconds(timeout_ms));
  return answered;
}

}  // namespace vesk::platform
