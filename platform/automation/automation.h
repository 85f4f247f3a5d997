// UI Automation as the program's readers call it: a client (CUIAutomation8 behind
// IUIAutomation, with IUIAutomation2's timeouts when the system has them), the focused
// element, the comparison of two elements, and an element's reads and patterns.
//
// Every object handed out is one reference: destroying it releases that reference, so a
// caller's scopes decide when each is given back. Objects are used on the thread that made
// them, which is inside COM's multithreaded apartment (see com.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/win_failure.h"

namespace vesk::platform {

// The standard control types and pattern ids the readers ask about.
inline constexpr int32_t kEditControlType = 50004;
inline constexpr int32_t kValuePatternId = 10002;
inline constexpr int32_t kTextEditPatternId = 10032;

// One reference to a UI Automation object.
class AutomationObject {
 public:
  virtual ~AutomationObject() = default;
};

// IUIAutomationValuePattern.
class ValuePattern : public AutomationObject {
 public:
  // get_CurrentIsReadOnly.
  virtual WinResult<bool> is_read_only() = 0;
};

// IUIAutomationElement.
class AutomationElement : public AutomationObject {
 public:
  // get_CurrentControlType.
  virtual WinResult<int32_t> control_type() = 0;
  // get_CurrentLocalizedControlType: the kind of control in the display language, as UTF-16.
  virtual WinResult<std::u16string> localized_control_type() = 0;
  // GetCurrentPattern(Value) asked for IUIAutomationValuePattern; a null pattern when the
  // element offers none (or it does not answer that interface).
  virtual WinResult<std::unique_ptr<ValuePattern>> value_pattern() = 0;
  // GetCurrentPattern(TextEdit); a null pattern when the element offers none.
  virtual WinResult<std::unique_ptr<AutomationObject>> text_edit_pattern() = 0;
};

// IUIAutomation2, where the system has it: how long a call of this client may wait.
class AutomationTimeouts : public AutomationObject {
 public:
  // put_ConnectionTimeout and put_TransactionTimeout.
  virtual WinStatus set_connection_timeout(std::chrono::milliseconds timeout) = 0;
  virtual WinStatus set_transaction_timeout(std::chrono::milliseconds timeout) = 0;
};

// IUIAutomation.
class AutomationClient : public AutomationObject {
 public:
  // QueryInterface for IUIAutomation2; null when the system is older.
  virtual std::unique_ptr<AutomationTimeouts> timeouts() = 0;
  // GetFocusedElement; the element may be null even when the call succeeds.
  virtual WinResult<std::unique_ptr<AutomationElement>> focused_element() = 0;
  // CompareElements: whether the two refer to the same element.
  virtual WinResult<bool> compare_elements(const AutomationElement& first, const AutomationElement& second) = 0;
};

class UiAutomation {
 public:
  virtual ~UiAutomation() = default;
  // CoCreateInstance of CUIAutomation8 (in-process) for IUIAutomation. A success always holds
  // a client: a call that succeeds without one answers `no_object()`.
  virtual WinResult<std::unique_ptr<AutomationClient>> create_client() = 0;
};

}  // namespace vesk::platform
