// COM's per-thread entry and UI Automation (IUIAutomation from CUIAutomation8), each object one
// reference that its wrapper gives back when it goes. Every failed call is carried as its
// HRESULT with the system's message; a call that succeeds without an object answers null, as
// the port says, and the reader decides what that means.
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <uiautomation.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/automation/windows_desktop.h"
#include "platform/windows_com.h"
#include "platform/windows_failure.h"

namespace vesk::platform {
namespace {

static_assert(kValuePatternId == UIA_ValuePatternId && kTextPatternId == UIA_TextPatternId &&
              kTextEditPatternId == UIA_TextEditPatternId);
// Property ids pass from the port to UI Automation unconverted, so a differing number would read
// another property without any error.
static_assert(kControlTypePropertyId == UIA_ControlTypePropertyId && kNamePropertyId == UIA_NamePropertyId &&
              kIsPasswordPropertyId == UIA_IsPasswordPropertyId);
// control_type() hands out the system's number as it is, and these equalities let callers compare
// it with the port's constants.
static_assert(kEditControlType == UIA_EditControlTypeId && kSpinnerControlType == UIA_SpinnerControlTypeId &&
              kDocumentControlType == UIA_DocumentControlTypeId);
// Scopes, endpoints and units are converted by a plain cast, which is right only while both
// enumerations agree in value.
static_assert(static_cast<int>(TreeScope::element) == ::TreeScope_Element &&
              static_cast<int>(TreeScope::children) == ::TreeScope_Children);
static_assert(static_cast<int>(TextEndpoint::start) == ::TextPatternRangeEndpoint_Start &&
              static_cast<int>(TextEndpoint::end) == ::TextPatternRangeEndpoint_End &&
              static_cast<int>(TextUnit::character) == ::TextUnit_Character);

// The answer when an argument is an object of another implementation of the port, which has no COM
// pointer to pass on.
WinFailure invalid_argument() { return failure_of(E_INVALIDARG); }

// The success or failure of a call that answers nothing else.
WinStatus status_of(HRESULT result) {
  // FAILED looks at the sign of the code, so a success code other than S_OK, such as S_FALSE, also
  // counts as done.
  if (FAILED(result)) return failure_of(result);
  return Done{};
}

// A BSTR a call handed out, as UTF-16, freed here (a null BSTR is the empty text).
std::u16string take_text(BSTR text) {
  // The length comes from the BSTR's own prefix, so a NUL inside the text does not cut it short,
  // and a null BSTR has length 0.
  std::u16string units(reinterpret_cast<const char16_t*>(text), SysStringLen(text));
  SysFreeString(text);
  return units;
}

// The object a call put into `out`, as `Wrapper` over it, or the call's failure; a success that
// gave no object answers null.
template <class Base, class Wrapper, class I>
WinResult<std::unique_ptr<Base>> wrapped(HRESULT result, ComRef<I> out) {
  if (FAILED(result)) return failure_of(result);
  // Callers must therefore check twice: first for a failure, then for a null pointer inside the
  // success.
  if (!out) return std::unique_ptr<Base>();
  return std::unique_ptr<Base>(std::make_unique<Wrapper>(std::move(out)));
}

// The pattern an element offers as `I`: null when it offers none or it does not answer `I`.
template <class I>
WinResult<ComRef<I>> pattern_as(IUIAutomationElement* element, PATTERNID pattern) {
  ComRef<IUnknown> offered;
  const HRESULT result = element->GetCurrentPattern(pattern, offered.out());
  // An element without the pattern usually answers success with a null object, so a failure here
  // means that the call itself went wrong.
  if (FAILED(result)) return failure_of(result);
  ComRef<I> pattern_interface;
  // The result is dropped on purpose: a refused QueryInterface leaves the pointer null, which
  // reads as a pattern not offered. On success the new pointer has a reference of its own, so
  // `offered` may go at the end of the function.
  if (offered) (void)offered->QueryInterface(__uuidof(I), reinterpret_cast<void**>(pattern_interface.out()));
  return pattern_interface;
}

// UIAutomationCore's marker for "this element has no such property". The library stays loaded
// for the rest of the run: the marker lives in it, and UI Automation's clients load it anyway.
IUnknown* not_supported_marker() {
  // Set up once, even when several threads ask first at the same time. A null from a failed load
  // is kept too and is not tried again.
  static IUnknown* const marker = []() -> IUnknown* {
    // The search flag limits the load to the system directory, so a library of the same name
    // beside the program is not picked up.
    HMODULE core = LoadLibraryExW(L"UIAutomationCore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!core) return nullptr;
    using Reserved = decltype(&UiaGetReservedNotSupportedValue);
    const auto get =
        reinterpret_cast<Reserved>(reinterpret_cast<void*>(GetProcAddress(core, "UiaGetReservedNotSupportedValue")));
    IUnknown* value = nullptr;
    if (!get || FAILED(get(&value))) return nullptr;
    return value;
  }();
  return marker;
}

// A property's VARIANT as the port tells its kinds apart. Kinds the readers never ask about
// (other numbers, arrays, other objects) read as empty.
WinResult<PropertyValue> property_value(HRESULT result, VARIANT& value) {
  if (FAILED(result)) return failure_of(result);
  PropertyValue out;
  switch (value.vt) {
    case VT_BOOL:
      // VARIANT_TRUE is -1, not 1, so the test is against VARIANT_FALSE.
      out = value.boolVal != VARIANT_FALSE;
      break;
    case VT_I4:
      out = static_cast<int32_t>(value.lVal);
      break;
    case VT_BSTR:
      // Copied without take_text, because the VARIANT still owns this BSTR and VariantClear below
      // frees it; take_text would free it a second time.
      out = std::u16string(reinterpret_cast<const char16_t*>(value.bstrVal), SysStringLen(value.bstrVal));
      break;
    case VT_UNKNOWN:
      // The marker is recognised by its address. The null test comes first because the marker
      // itself is null when the library could not give it, and a null object must not match it.
      if (value.punkVal && value.punkVal == not_supported_marker()) out = NotSupported{};
      break;
    default:
      break;
  }
  // Comes after the copy into `out`, since it frees the string or releases the object the VARIANT
  // holds.
  VariantClear(&value);
  return out;
}

// Holds a reference and offers no calls of its own; a caller learns from a non-null one that the
// pattern is there.
class WinObject final : public AutomationObject {
 public:
  explicit WinObject(ComRef<IUnknown> object) : object_(std::move(object)) {}

 private:
  ComRef<IUnknown> object_;
};

// Both reads use the Current getters, so each call asks the element anew and two calls may differ
// when the field changes in between.
class WinValuePattern final : public ValuePattern {
 public:
  explicit WinValuePattern(ComRef<IUIAutomationValuePattern> pattern) : pattern_(std::move(pattern)) {}
  WinResult<bool> is_read_only() override {
    BOOL read_only = FALSE;
    const HRESULT result = pattern_->get_CurrentIsReadOnly(&read_only);
    if (FAILED(result)) return failure_of(result);
    return read_only != FALSE;
  }
  WinResult<std::u16string> current_value() override {
    BSTR value = nullptr;
    const HRESULT result = pattern_->get_CurrentValue(&value);
    if (FAILED(result)) return failure_of(result);
    return take_text(value);
  }

 private:
  ComRef<IUIAutomationValuePattern> pattern_;
};

class WinTextRange final : public TextRange {
 public:
  explicit WinTextRange(ComRef<IUIAutomationTextRange> range) : range_(std::move(range)) {}
  // Lends the pointer without handing over a reference; it is good only while this wrapper lives.
  // The other raw() methods work the same way.
  IUIAutomationTextRange* raw() const { return range_.get(); }

  // The copy has its own endpoints, so a caller can move them and leave the original range as it
  // was.
  WinResult<std::unique_ptr<TextRange>> clone() override {
    ComRef<IUIAutomationTextRange> copy;
    const HRESULT result = range_->Clone(copy.out());
    return wrapped<TextRange, WinTextRange>(result, std::move(copy));
  }
  WinStatus move_endpoint_by_range(TextEndpoint endpoint, const TextRange& target,
                                   TextEndpoint target_endpoint) override {
    // Only a range made by this adapter carries the COM pointer the call needs. One from another
    // implementation gives null here and is refused before UI Automation is called.
    const auto* other = dynamic_cast<const WinTextRange*>(&target);
    if (!other) return invalid_argument();
    return status_of(range_->MoveEndpointByRange(static_cast<TextPatternRangeEndpoint>(endpoint), other->raw(),
                                                 static_cast<TextPatternRangeEndpoint>(target_endpoint)));
  }
  WinResult<int32_t> move_endpoint_by_unit(TextEndpoint endpoint, TextUnit unit, int32_t count) override {
    // The distance really moved, which may be shorter than `count` at the edge of the text and is
    // negative when moving back: asked for -5 with 3 characters before the endpoint, it is -3.
    int moved = 0;
    const HRESULT result = range_->MoveEndpointByUnit(static_cast<TextPatternRangeEndpoint>(endpoint),
                                                      static_cast<::TextUnit>(unit), count, &moved);
    if (FAILED(result)) return failure_of(result);
    return static_cast<int32_t>(moved);
  }
  // A `max_length` of -1 asks for the whole text of the range.
  WinResult<std::u16string> text(int32_t max_length) override {
    BSTR text = nullptr;
    const HRESULT result = range_->GetText(max_length, &text);
    if (FAILED(result)) return failure_of(result);
    return take_text(text);
  }

 private:
  ComRef<IUIAutomationTextRange> range_;
};

// IUIAutomationTextRangeArray and IUIAutomationElementArray: `IArray` of `IItem`, each item handed
// out as `Item`.
template <class T, class Item, class IArray, class IItem>
class WinArray final : public AutomationArray<T> {
 public:
  explicit WinArray(ComRef<IArray> array) : array_(std::move(array)) {}
  WinResult<int32_t> length() override {
    int length = 0;
    const HRESULT result = array_->get_Length(&length);
    if (FAILED(result)) return failure_of(result);
    return static_cast<int32_t>(length);
  }
  WinResult<std::unique_ptr<T>> element(int32_t index) override {
    // The item comes with its own reference, so it may outlive the array it was taken from.
    ComRef<IItem> item;
    const HRESULT result = array_->GetElement(index, item.out());
    return wrapped<T, Item>(result, std::move(item));
  }

 private:
  ComRef<IArray> array_;
};
using WinTextRangeArray = WinArray<TextRange, WinTextRange, IUIAutomationTextRangeArray, IUIAutomationTextRange>;

class WinTextPattern final : public TextPattern {
 public:
  explicit WinTextPattern(ComRef<IUIAutomationTextPattern> pattern) : pattern_(std::move(pattern)) {}
  WinResult<std::unique_ptr<TextRange>> document_range() override {
    ComRef<IUIAutomationTextRange> range;
    const HRESULT result = pattern_->get_DocumentRange(range.out());
    return wrapped<TextRange, WinTextRange>(result, std::move(range));
  }
  // Having no selected range can show as an array of length 0, while null means that the call gave
  // no array at all; callers need to handle both.
  WinResult<std::unique_ptr<TextRangeArray>> selection() override {
    ComRef<IUIAutomationTextRangeArray> ranges;
    const HRESULT result = pattern_->GetSelection(ranges.out());
    return wrapped<TextRangeArray, WinTextRangeArray>(result, std::move(ranges));
  }

 private:
  ComRef<IUIAutomationTextPattern> pattern_;
};

// Collects what a later build_updated_cache or parent_build_cache fetches in one go. Properties
// and scope must be set before the request is passed there, since a cached read of anything not
// asked for fails.
class WinCacheRequest final : public CacheRequest {
 public:
  explicit WinCacheRequest(ComRef<IUIAutomationCacheRequest> request) : request_(std::move(request)) {}
  IUIAutomationCacheRequest* raw() const { return request_.get(); }
  WinStatus add_property(int32_t property) override {
    return status_of(request_->AddProperty(property));
  }
  WinStatus set_tree_scope(TreeScope scope) override {
    return status_of(request_->put_TreeScope(static_cast<::TreeScope>(scope)));
  }

 private:
  ComRef<IUIAutomationCacheRequest> request_;
};

// Current reads ask the live element at each call. Cached reads answer from what was fetched with
// a cache request, so they work on elements from build_updated_cache or parent_build_cache and
// fail on those from focused_element or root_element, which are obtained without a request.
class WinElement final : public AutomationElement {
 public:
  explicit WinElement(ComRef<IUIAutomationElement> element) : element_(std::move(element)) {}
  IUIAutomationElement* raw() const { return element_.get(); }

  WinResult<int32_t> control_type() override {
    CONTROLTYPEID type = 0;
    const HRESULT result = element_->get_CurrentControlType(&type);
    if (FAILED(result)) return failure_of(result);
    return static_cast<int32_t>(type);
  }
  WinResult<std::u16string> localized_control_type() override {
    BSTR text = nullptr;
    const HRESULT result = element_->get_CurrentLocalizedControlType(&text);
    if (FAILED(result)) return failure_of(result);
    return take_text(text);
  }
  WinResult<std::unique_ptr<ValuePattern>> value_pattern() override {
    auto pattern = pattern_as<IUIAutomationValuePattern>(element_.get(), UIA_ValuePatternId);
    if (!pattern) return pattern.failure();
    // Failures have already left above, so S_OK lets wrapped() decide only between a wrapper and
    // null.
    return wrapped<ValuePattern, WinValuePattern>(S_OK, std::move(*pattern));
  }
  WinResult<std::unique_ptr<AutomationObject>> text_edit_pattern() override {
    ComRef<IUnknown> pattern;
    // Not asked for its specific interface, unlike the Value and Text patterns, because the
    // wrapper makes no calls on it.
    const HRESULT result = element_->GetCurrentPattern(UIA_TextEditPatternId, pattern.out());
    return wrapped<AutomationObject, WinObject>(result, std::move(pattern));
  }
  // With `ignore_default` true, a property the element does not support comes back as the marker
  // and reads as NotSupported; with false, UI Automation fills in the property's default value.
  WinResult<PropertyValue> current_property(int32_t property, bool ignore_default) override {
    VARIANT value;
    VariantInit(&value);
    // `value` is passed by reference, so property_value sees what the call wrote whichever
    // argument is evaluated first.
    return property_value(element_->GetCurrentPropertyValueEx(property, ignore_default, &value), value);
  }
  WinResult<std::unique_ptr<TextPattern>> text_pattern() override {
    auto pattern = pattern_as<IUIAutomationTextPattern>(element_.get(), UIA_TextPatternId);
    if (!pattern) return pattern.failure();
    return wrapped<TextPattern, WinTextPattern>(S_OK, std::move(*pattern));
  }
  // The cached data is in the element returned; this one stays as it was, so callers must make
  // their cached reads on the new one.
  WinResult<std::unique_ptr<AutomationElement>> build_updated_cache(const CacheRequest& request) override {
    const auto* asked = dynamic_cast<const WinCacheRequest*>(&request);
    if (!asked) return invalid_argument();
    ComRef<IUIAutomationElement> updated;
    const HRESULT result = element_->BuildUpdatedCache(asked->raw(), updated.out());
    return wrapped<AutomationElement, WinElement>(result, std::move(updated));
  }
  WinResult<int32_t> cached_control_type() override {
    CONTROLTYPEID type = 0;
    const HRESULT result = element_->get_CachedControlType(&type);
    if (FAILED(result)) return failure_of(result);
    return static_cast<int32_t>(type);
  }
  WinResult<std::u16string> cached_name() override {
    BSTR name = nullptr;
    const HRESULT result = element_->get_CachedName(&name);
    if (FAILED(result)) return failure_of(result);
    return take_text(name);
  }
  WinResult<PropertyValue> cached_property(int32_t property, bool ignore_default) override {
    VARIANT value;
    VariantInit(&value);
    return property_value(element_->GetCachedPropertyValueEx(property, ignore_default, &value), value);
  }
  // Defined below, because building the array's wrapper needs WinElementArray, which in turn needs
  // the complete WinElement.
  WinResult<std::unique_ptr<ElementArray>> cached_children() override;

 private:
  ComRef<IUIAutomationElement> element_;
};

using WinElementArray = WinArray<AutomationElement, WinElement, IUIAutomationElementArray, IUIAutomationElement>;

// Finds children only when the request that built this element had a scope that includes them. A
// success without an array answers null, not an array of length 0.
WinResult<std::unique_ptr<ElementArray>> WinElement::cached_children() {
  ComRef<IUIAutomationElementArray> children;
  const HRESULT result = element_->GetCachedChildren(children.out());
  return wrapped<ElementArray, WinElementArray>(result, std::move(children));
}

class WinTreeWalker final : public TreeWalker {
 public:
  explicit WinTreeWalker(ComRef<IUIAutomationTreeWalker> walker) : walker_(std::move(walker)) {}
  WinResult<std::unique_ptr<AutomationElement>> parent_build_cache(const AutomationElement& element,
                                                                  const CacheRequest& request) override {
    const auto* child = dynamic_cast<const WinElement*>(&element);
    const auto* asked = dynamic_cast<const WinCacheRequest*>(&request);
    // Both arguments are checked before the call, as either may come from another implementation
    // of the port.
    if (!child || !asked) return invalid_argument();
    ComRef<IUIAutomationElement> parent;
    const HRESULT result = walker_->GetParentElementBuildCache(child->raw(), asked->raw(), parent.out());
    // The root has no parent, so a walk upwards ends with a success that holds null rather than
    // with a failure.
    return wrapped<AutomationElement, WinElement>(result, std::move(parent));
  }

 private:
  ComRef<IUIAutomationTreeWalker> walker_;
};

DWORD milliseconds_of(std::chrono::milliseconds timeout) {
  using Count = std::chrono::milliseconds::rep;
  // Clamped in the wider signed type before the cast, so that -5 gives 0 and 4294967296 gives
  // 4294967295 instead of wrapping round to 0.
  return static_cast<DWORD>(std::clamp<Count>(timeout.count(), 0, std::numeric_limits<DWORD>::max()));
}

// A second interface of the automation object the client uses, with a reference of its own.
// Timeouts set here therefore act on the calls made through that client.
class WinTimeouts final : public AutomationTimeouts {
 public:
  explicit WinTimeouts(ComRef<IUIAutomation2> automation) : automation_(std::move(automation)) {}
  WinStatus set_connection_timeout(std::chrono::milliseconds timeout) override {
    return status_of(automation_->put_ConnectionTimeout(milliseconds_of(timeout)));
  }
  WinStatus set_transaction_timeout(std::chrono::milliseconds timeout) override {
    return status_of(automation_->put_TransactionTimeout(milliseconds_of(timeout)));
  }

 private:
  ComRef<IUIAutomation2> automation_;
};

class WinClient final : public AutomationClient {
 public:
  explicit WinClient(ComRef<IUIAutomation> automation) : automation_(std::move(automation)) {}

  std::unique_ptr<AutomationTimeouts> timeouts() override {
    ComRef<IUIAutomation2> newer;
    // A system without IUIAutomation2 is an expected case, so it is answered with null and not as
    // a failure; the caller then has no timeouts to set.
    if (FAILED(automation_->QueryInterface(__uuidof(IUIAutomation2), reinterpret_cast<void**>(newer.out()))) || !newer)
      return nullptr;
    return std::make_unique<WinTimeouts>(std::move(newer));
  }
  WinResult<std::unique_ptr<AutomationElement>> focused_element() override {
    ComRef<IUIAutomationElement> element;
    const HRESULT result = automation_->GetFocusedElement(element.out());
    return wrapped<AutomationElement, WinElement>(result, std::move(element));
  }
  // Two wrappers may hold different pointers to the same element, so comparing raw() pointers
  // would miss matches; UI Automation compares the elements' identity instead.
  WinResult<bool> compare_elements(const AutomationElement& first, const AutomationElement& second) override {
    const auto* a = dynamic_cast<const WinElement*>(&first);
    const auto* b = dynamic_cast<const WinElement*>(&second);
    if (!a || !b) return invalid_argument();
    BOOL same = FALSE;
    const HRESULT result = automation_->CompareElements(a->raw(), b->raw(), &same);
    if (FAILED(result)) return failure_of(result);
    return same != FALSE;
  }
  WinResult<std::unique_ptr<AutomationElement>> root_element() override {
    ComRef<IUIAutomationElement> root;
    const HRESULT result = automation_->GetRootElement(root.out());
    return wrapped<AutomationElement, WinElement>(result, std::move(root));
  }
  // The parent this walker finds is the nearest ancestor in the control view, which may lie
  // further up than the direct parent in the raw tree.
  WinResult<std::unique_ptr<TreeWalker>> control_view_walker() override {
    ComRef<IUIAutomationTreeWalker> walker;
    const HRESULT result = automation_->get_ControlViewWalker(walker.out());
    return wrapped<TreeWalker, WinTreeWalker>(result, std::move(walker));
  }
  WinResult<std::unique_ptr<CacheRequest>> create_cache_request() override {
    ComRef<IUIAutomationCacheRequest> request;
    const HRESULT result = automation_->CreateCacheRequest(request.out());
    return wrapped<CacheRequest, WinCacheRequest>(result, std::move(request));
  }

 private:
  ComRef<IUIAutomation> automation_;
};

class WindowsUiAutomation final : public UiAutomation {
 public:
  WinResult<std::unique_ptr<AutomationClient>> create_client() override {
    ComRef<IUIAutomation> automation;
    // The calling thread must have entered COM first, or the creation fails with an HRESULT that
    // is passed on like the others.
    const HRESULT result = CoCreateInstance(__uuidof(CUIAutomation8), nullptr, CLSCTX_INPROC_SERVER,
                                            __uuidof(IUIAutomation), reinterpret_cast<void**>(automation.out()));
    if (FAILED(result)) return failure_of(result);
    // Unlike wrapped(), which lets a success without an object through as null, this case is
    // answered with no_object().
    if (!automation) return no_object();
    return std::unique_ptr<AutomationClient>(std::make_unique<WinClient>(std::move(automation)));
  }
};

class WindowsCom final : public Com {
 public:
  // Both `ok` and `already_initialized` add an entry for the calling thread and each needs its own
  // uninitialize() on that same thread. `changed_mode` and `failed` add none, so an uninitialize()
  // after them would take away an entry that belongs to someone else.
  ComInit initialize_multithreaded() override {
    const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (result == S_OK) return ComInit::ok;
    if (result == S_FALSE) return ComInit::already_initialized;
    if (result == RPC_E_CHANGED_MODE) return ComInit::changed_mode;
    return ComInit::failed;
  }
  // UI Automation objects obtained on this thread should be released before its last entry is
  // given back, as releasing them afterwards calls into COM that may already be shut down.
  void uninitialize() override { CoUninitialize(); }
};

}  // namespace

std::shared_ptr<Com> make_windows_com() { return std::make_shared<WindowsCom>(); }
std::shared_ptr<UiAutomation> make_windows_ui_automation() { return std::make_shared<WindowsUiAutomation>(); }

}  // namespace vesk::platform
