// UI Automation as the program's readers call it: a client (CUIAutomation8 behind
// IUIAutomation, with IUIAutomation2's timeouts when the system has them), the focused
// element, the comparison of two elements, and an element's reads and patterns; the root,
// the control-view walker and cache requests for reading a window's tree; the Text pattern's
// ranges for the text around the caret.
//
// Every object handed out is one reference: destroying it releases that reference, so a
// caller's scopes decide when each is given back. Objects are used on the thread that made
// them, which is inside COM's multithreaded apartment (see com.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "platform/win_failure.h"

namespace vesk::platform {

// The standard control types and pattern ids the readers ask about.
inline constexpr int32_t kEditControlType = 50004;
inline constexpr int32_t kValuePatternId = 10002;
inline constexpr int32_t kTextEditPatternId = 10032;
inline constexpr int32_t kTextPatternId = 10014;
inline constexpr int32_t kSpinnerControlType = 50016;
inline constexpr int32_t kDocumentControlType = 50030;
inline constexpr int32_t kControlTypePropertyId = 30003;
inline constexpr int32_t kNamePropertyId = 30005;
inline constexpr int32_t kIsPasswordPropertyId = 30019;

// TreeScope: which elements a cache request brings in besides the one it is built on.
enum class TreeScope : int32_t { element = 1, children = 2, element_and_children = 3 };
// TextPatternRangeEndpoint and TextUnit, as far as the readers move ranges.
enum class TextEndpoint : int32_t { start = 0, end = 1 };
enum class TextUnit : int32_t { character = 0 };

// The value UiaGetReservedNotSupportedValue stands for: the element has no such property.
struct NotSupported {
  bool operator==(const NotSupported&) const = default;
};
// A property's VARIANT as far as the readers tell its kinds apart: empty, a Boolean, a 32-bit
// integer, a text, or the not-supported marker.
using PropertyValue = std::variant<std::monostate, bool, int32_t, std::u16string, NotSupported>;

// Whether the value is the Boolean `expected` (any other kind is not).
inline bool is_boolean(const PropertyValue& value, bool expected) {
  const bool* b = std::get_if<bool>(&value);
  return b && *b == expected;
}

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
  // get_CurrentValue, as UTF-16.
  virtual WinResult<std::u16string> current_value() = 0;
};

// IUIAutomationElementArray and IUIAutomationTextRangeArray.
template <class T>
class AutomationArray : public AutomationObject {
 public:
  // get_Length.
  virtual WinResult<int32_t> length() = 0;
  // GetElement(index).
  virtual WinResult<std::unique_ptr<T>> element(int32_t index) = 0;
};

// IUIAutomationTextRange.
class TextRange : public AutomationObject {
 public:
  // Clone: a range of its own over the same text.
  virtual WinResult<std::unique_ptr<TextRange>> clone() = 0;
  // MoveEndpointByRange: puts `endpoint` where `target`'s `target_endpoint` is; the other
  // endpoint follows when the two would cross.
  virtual WinStatus move_endpoint_by_range(TextEndpoint endpoint, const TextRange& target,
                                           TextEndpoint target_endpoint) = 0;
  // MoveEndpointByUnit: moves `endpoint` by `count` units (backwards when negative); answers
  // how many it moved, negative backwards. The provider decides how many code units a unit
  // covers.
  virtual WinResult<int32_t> move_endpoint_by_unit(TextEndpoint endpoint, TextUnit unit, int32_t count) = 0;
  // GetText(maxLength): at most `max_length` UTF-16 units of the range, all of it for -1.
  virtual WinResult<std::u16string> text(int32_t max_length) = 0;
};
using TextRangeArray = AutomationArray<TextRange>;

// IUIAutomationTextPattern.
class TextPattern : public AutomationObject {
 public:
  // get_DocumentRange: the whole text.
  virtual WinResult<std::unique_ptr<TextRange>> document_range() = 0;
  // GetSelection: the selected ranges; an empty selection is the caret.
  virtual WinResult<std::unique_ptr<TextRangeArray>> selection() = 0;
};

// IUIAutomationCacheRequest: what a cached read brings in one round trip.
class CacheRequest : public AutomationObject {
 public:
  // AddProperty.
  virtual WinStatus add_property(int32_t property) = 0;
  // put_TreeScope.
  virtual WinStatus set_tree_scope(TreeScope scope) = 0;
};

class AutomationElement;
using ElementArray = AutomationArray<AutomationElement>;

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

  // GetCurrentPropertyValueEx(property, ignoreDefaultValue).
  virtual WinResult<PropertyValue> current_property(int32_t property, bool ignore_default) = 0;
  // GetCurrentPattern(Text) asked for IUIAutomationTextPattern; a null pattern when the
  // element offers none.
  virtual WinResult<std::unique_ptr<TextPattern>> text_pattern() = 0;
  // BuildUpdatedCache: the same element with what `request` names read into its cache (may be
  // null even when the call succeeds).
  virtual WinResult<std::unique_ptr<AutomationElement>> build_updated_cache(const CacheRequest& request) = 0;
  // get_CachedControlType, get_CachedName and GetCachedPropertyValueEx: reads of the cache,
  // failing for what the request that built it did not name.
  virtual WinResult<int32_t> cached_control_type() = 0;
  virtual WinResult<std::u16string> cached_name() = 0;
  virtual WinResult<PropertyValue> cached_property(int32_t property, bool ignore_default) = 0;
  // GetCachedChildren: null when the element has no children.
  virtual WinResult<std::unique_ptr<ElementArray>> cached_children() = 0;
};

// IUIAutomationTreeWalker over the control view.
class TreeWalker : public AutomationObject {
 public:
  // GetParentElementBuildCache: the parent with `request` read into its cache; null at the top.
  virtual WinResult<std::unique_ptr<AutomationElement>> parent_build_cache(const AutomationElement& element,
                                                                          const CacheRequest& request) = 0;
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
  // GetRootElement: the desktop.
  virtual WinResult<std::unique_ptr<AutomationElement>> root_element() = 0;
  // get_ControlViewWalker.
  virtual WinResult<std::unique_ptr<TreeWalker>> control_view_walker() = 0;
  // CreateCacheRequest: no properties yet, the scope the element alone.
  virtual WinResult<std::unique_ptr<CacheRequest>> create_cache_request() = 0;
};

class UiAutomation {
 public:
  virtual ~UiAutomation() = default;
  // CoCreateInstance of CUIAutomation8 (in-process) for IUIAutomation. A success always holds
  // a client: a call that succeeds without one answers `no_object()`.
  virtual WinResult<std::unique_ptr<AutomationClient>> create_client() = 0;
};

}  // namespace vesk::platform
