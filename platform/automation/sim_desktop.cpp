/*
 * Simulates a desktop, its COM apartments and its UI Automation tree in memory, so that readers
 * can run against scripted answers. One State, guarded by one mutex, is shared by SimDesktop and
 * the automation objects it hands out, and those objects hold node ids and look the node up again
 * when called. A port call passes through State::enter, which logs it and moves the fake clock,
 * and then takes the lock and answers; window_answers_null alone keeps its own record instead.
 * Scripted failures are answered ahead of values. Objects are built only after the lock is
 * released, because their Counted base takes the same mutex.
 */
#include "platform/automation/sim_desktop.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace vesk::platform {
namespace {

using std::chrono::milliseconds;

// These codes are HRESULTs: 0x8007 in the upper half marks a wrapped Win32 error, which sits in
// the lower half, so 0x80070005 is Win32 error 5.
WinFailure access_denied() { return WinFailure{0x80070005, "Access is denied."}; }
WinFailure invalid_handle() { return WinFailure{0x80070006, "The handle is invalid."}; }
WinFailure invalid_argument() { return WinFailure{0x80070057, "The parameter is incorrect."}; }
WinFailure unspecified() { return WinFailure{0x80004005, "Unspecified error"}; }
WinFailure insufficient_buffer() {
  return WinFailure{0x8007007A, "The data area passed to a system call is too small."};
}

}  // namespace

// Held by shared_ptr from the desktop and from each counted object, so an object released after
// its SimDesktop is gone still finds its counters.
struct SimDesktop::State {
  FakeClock* clock = nullptr;
  // Not recursive: code that holds it must not call enter, nor make or release a Counted object,
  // or the thread locks against itself.
  mutable std::mutex mutex;
  // Charged to the clock on each call that goes through enter, on top of the node's own latency.
  Nanos latency{0};

  WindowHandle foreground = 0;
  std::map<WindowHandle, SimWindow> windows;
  std::map<uint32_t, SimGuiThread> threads;
  std::map<uint32_t, SimProcess> processes;
  bool own_elevated = false;
  // When set, it is answered in place of own_elevated.
  std::optional<WinFailure> own_failure;

  std::map<uint64_t, uint32_t> handles;  // open handle → its process
  uint64_t next_handle = 0x100;

  bool com_fails = false;
  // Initializations not yet undone, by thread; com_balanced wants all of them back at zero.
  std::map<std::thread::id, int> com_entries;
  // Threads that are told changed_mode when they initialize, which adds nothing to com_entries.
  std::set<std::thread::id> other_apartment;
  // Stays set once raised, so a surplus uninitialize is still visible after later calls balance
  // out.
  bool com_overreleased = false;

  std::optional<WinFailure> create_failure;
  bool newer_interface = true;
  std::optional<WinFailure> timeout_failure;
  // One row per client created, in order of creation. Rows are not removed, so the index a client
  // keeps stays valid.
  std::vector<SimClientTimeouts> client_timeouts;

  // nodes, parents and children run in parallel, indexed by SimNodeId. They only grow, and
  // together, so an id stays good for the life of the state.
  std::vector<SimNode> nodes;
  std::vector<std::optional<SimNodeId>> parents;
  std::vector<std::vector<SimNodeId>> children;  // by parent, in the order they were added
  std::optional<SimNodeId> focused;
  // How many more focused_element calls fail before the real focus is reported.
  size_t focus_failures = 0;
  WinFailure focus_failure;
  std::optional<WinFailure> compare_failure;
  std::optional<SimNodeId> root;
  SimTreeFailures tree_failures;

  std::map<WindowHandle, SimNullAnswers> null_answers;
  // Windows asked for a null answer, in order, including unknown ones and those that gave no
  // answer.
  std::vector<WindowHandle> null_sends;

  size_t live = 0;
  std::map<std::thread::id, size_t> live_by_thread;  // by the thread that obtained them
  // Raised when a thread's last uninitialize comes while objects it obtained are still alive, and
  // not lowered again.
  bool com_left_with_objects = false;
  std::vector<std::string> calls;

  // Records the call and lets its time pass (the node's own time too, for a call on a
  // node); the clock moves outside the lock.
  void enter(const char* call, std::optional<SimNodeId> node = std::nullopt) {
    // Summed under the lock and spent after it. Callers lock again once enter returns, so their
    // answer reflects the state after the wait, not before it.
    Nanos wait{0};
    {
      std::lock_guard<std::mutex> l(mutex);
      calls.emplace_back(call);
      wait = latency;
      // The id is not range checked here; it has to come from add_node.
      if (node) wait += nodes[*node].latency;
    }
    if (clock && wait > Nanos{0}) clock->advance(wait);
  }

};

namespace {

using State = SimDesktop::State;

// Every object counts itself alive from its making to its release.
class Counted {
 public:
  // Takes the state's mutex, so an object must be made with the lock free; that is why the methods
  // below close their locked block before calling make_unique.
  explicit Counted(std::shared_ptr<State> state) : state_(std::move(state)), thread_(std::this_thread::get_id()) {
    std::lock_guard<std::mutex> l(state_->mutex);
    ++state_->live;
    ++state_->live_by_thread[thread_];
  }
  // A copy would be counted off on release without having been counted in, and the totals would
  // drift.
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  // Counts down under the thread that made the object, even if another thread releases it, so the
  // per-thread figures match what was obtained there.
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

// Carries no behaviour beyond being counted; it is returned where the caller learns only that a
// pattern is present.
class SimPlainObject final : public AutomationObject, Counted {
 public:
  using Counted::Counted;
};

// Keeps just the node id, so a pattern obtained before set_node or set_text reads the new contents
// afterwards.
class SimValuePattern final : public ValuePattern, Counted {
 public:
  SimValuePattern(std::shared_ptr<State> state, SimNodeId node) : Counted(std::move(state)), node_(node) {}
  WinResult<bool> is_read_only() override {
    state_->enter("IUIAutomationValuePattern::get_CurrentIsReadOnly", node_);
    std::lock_guard<std::mutex> l(state_->mutex);
    const auto& read = state_->nodes[node_].read_only;
    if (read.failure) return *read.failure;
    return read.value;
  }
  WinResult<std::u16string> current_value() override {
    state_->enter("IUIAutomationValuePattern::get_CurrentValue", node_);
    std::lock_guard<std::mutex> l(state_->mutex);
    const SimNode& node = state_->nodes[node_];
    // The value shares its text with the text pattern but has its own failure: text.failure does
    // not affect this read, and value_failure does not affect a range's text.
    if (node.value_failure) return *node.value_failure;
    return node.text.value;
  }

 private:
  SimNodeId node_;
};

// What a cache request names, as an element built with it keeps it.
struct SimCache {
  std::vector<int32_t> properties;
  TreeScope scope = TreeScope::element;

  bool has(int32_t property) const {
    return std::find(properties.begin(), properties.end(), property) != properties.end();
  }
  // The scope is a set of flags, so a request for the element together with its children passes,
  // while the element alone does not.
  bool has_children() const { return (static_cast<int32_t>(scope) & static_cast<int32_t>(TreeScope::children)) != 0; }
};

class SimCacheRequest final : public CacheRequest, Counted {
 public:
  using Counted::Counted;
  WinStatus add_property(int32_t property) override {
    state_->enter("IUIAutomationCacheRequest::AddProperty");
    std::lock_guard<std::mutex> l(state_->mutex);
    if (state_->tree_failures.add_property) return *state_->tree_failures.add_property;
    // Adding the same property twice leaves two entries, which does no harm because has only
    // searches for one.
    cache_.properties.push_back(property);
    return Done{};
  }
  WinStatus set_tree_scope(TreeScope scope) override {
    state_->enter("IUIAutomationCacheRequest::put_TreeScope");
    std::lock_guard<std::mutex> l(state_->mutex);
    if (state_->tree_failures.tree_scope) return *state_->tree_failures.tree_scope;
    // Replaces the earlier scope instead of adding to it, so a caller that wants both element and
    // children passes them combined.
    cache_.scope = scope;
    return Done{};
  }
  // Elements take a copy when they are built, so changing the request later does not alter what
  // they may read.
  const SimCache& cache() const { return cache_; }

 private:
  SimCache cache_;
};

// Where a range's endpoints are, in UTF-16 units of its node's text.
struct SimSpan {
  size_t start = 0;
  size_t end = 0;
};

// A span over one node's live text. The endpoints are kept as they were set and are pulled into
// the text at use, so a range survives its text being shortened.
class SimTextRange final : public TextRange, Counted {
 public:
  SimTextRange(std::shared_ptr<State> state, SimNodeId node, SimSpan span)
      : Counted(std::move(state)), node_(node), span_(span) {}
  SimNodeId node() const { return node_; }
  // The endpoints, pulled back inside the text as it is now. Called with the lock held.
  SimSpan span_now() const {
    // With the text cut to 4 units, a span of 3 to 9 reads as 3 to 4, and one of 6 to 9 as the
    // empty 4 to 4. The stored endpoints are untouched, so they count again if the text grows
    // back.
    const size_t length = state_->nodes[node_].text.value.size();
    return {std::min(span_.start, length), std::min(span_.end, length)};
  }

  // The copy has its own endpoints, so a caller can move it without disturbing this range.
  WinResult<std::unique_ptr<TextRange>> clone() override {
    state_->enter("IUIAutomationTextRange::Clone", node_);
    SimSpan span;
    {
      std::lock_guard<std::mutex> l(state_->mutex);
      if (const auto& failure = state_->nodes[node_].clone_failure) return *failure;
      // Copied as stored, not pulled in, so the clone reacts to later text changes just as this
      // range does.
      span = span_;
    }
    return std::unique_ptr<TextRange>(std::make_unique<SimTextRange>(state_, node_, span));
  }
  WinStatus move_endpoint_by_range(TextEndpoint endpoint, const TextRange& target,
                                   TextEndpoint target_endpoint) override {
    state_->enter("IUIAutomationTextRange::MoveEndpointByRange", node_);
    // Null for a range from another implementation, which is refused below, though only after a
    // scripted move failure has had its turn.
    const auto* other = dynamic_cast<const SimTextRange*>(&target);
    std::lock_guard<std::mutex> l(state_->mutex);
    if (const auto& failure = state_->nodes[node_].move_failure) return *failure;
    // Offsets only mean something within one node's text, so a range over another node is refused.
    if (!other || other->node() != node_) return invalid_argument();
    // Read before span_ changes, because the target may be this very range.
    const SimSpan there = other->span_now();
    // Moving makes the pulled-in endpoints permanent, so the one that stays put does not jump out
    // again when the text grows.
    span_ = span_now();
    place(endpoint, target_endpoint == TextEndpoint::start ? there.start : there.end);
    return Done{};
  }
  // Steps one endpoint through the text and returns the signed number of steps taken, which falls
  // short of count when an end of the text is reached. A count of zero returns zero.
  WinResult<int32_t> move_endpoint_by_unit(TextEndpoint endpoint, TextUnit unit, int32_t count) override {
    state_->enter("IUIAutomationTextRange::MoveEndpointByUnit", node_);
    std::lock_guard<std::mutex> l(state_->mutex);
    const SimNode& node = state_->nodes[node_];
    if (node.move_failure) return *node.move_failure;
    if (unit != TextUnit::character) return invalid_argument();
    const std::u16string& text = node.text.value;
    // A character outside the basic plane takes two UTF-16 units, a high surrogate followed by a
    // low one; these tests find such pairs.
    const auto high = [&](size_t i) { return text[i] >= 0xD800 && text[i] <= 0xDBFF; };
    const auto low = [&](size_t i) { return text[i] >= 0xDC00 && text[i] <= 0xDFFF; };
    // Puts both endpoints inside the current text first, as the loops index the text from there.
    span_ = span_now();
    size_t at = endpoint == TextEndpoint::start ? span_.start : span_.end;
    int32_t moved = 0;
    // Take a letter, a surrogate pair and a letter, 4 units in all, and a count of -2 from 4. With
    // pairs_move_as_one the endpoint goes 4, 3, 1; without it 4, 3, 2, which lands inside the
    // pair. Both return -2.
    for (; count < 0 && at > 0; ++count, --moved)
      at -= node.pairs_move_as_one && at >= 2 && low(at - 1) && high(at - 2) ? 2 : 1;
    // The mirror of the backward loop: with two single-unit characters left, a count of 5 stops at
    // the end of the text and returns 2.
    for (; count > 0 && at < text.size(); --count, ++moved)
      at += node.pairs_move_as_one && at + 1 < text.size() && high(at) && low(at + 1) ? 2 : 1;
    place(endpoint, at);
    return moved;
  }
  WinResult<std::u16string> text(int32_t max_length) override {
    state_->enter("IUIAutomationTextRange::GetText", node_);
    std::lock_guard<std::mutex> l(state_->mutex);
    const SimNode& node = state_->nodes[node_];
    if (node.text.failure) return *node.text.failure;
    // -1 asks for the whole range; anything lower is an invalid argument.
    if (max_length < -1) return invalid_argument();
    const SimSpan span = span_now();
    size_t length = span.end - span.start;
    // The limit counts UTF-16 units, so a span of 2 to 9 with a limit of 3 gives units 2, 3 and 4,
    // and a surrogate pair at the cut may be split.
    if (max_length >= 0) length = std::min(length, static_cast<size_t>(max_length));
    return node.text.value.substr(span.start, length);
  }

 private:
  // Puts one endpoint at `at`; the other follows when they would cross.
  void place(TextEndpoint endpoint, size_t at) {
    // Keeps start at or before end. From 2 to 5, moving the start to 7 gives the empty 7 to 7, and
    // moving the end to 1 gives 1 to 1.
    if (endpoint == TextEndpoint::start) {
      span_.start = at;
      span_.end = std::max(span_.end, at);
    } else {
      span_.end = at;
      span_.start = std::min(span_.start, at);
    }
  }

  SimNodeId node_;
  SimSpan span_;
};

// Holds the spans as they were when the selection was asked for; a caret moved later does not show
// up in it.
class SimTextRangeArray final : public TextRangeArray, Counted {
 public:
  SimTextRangeArray(std::shared_ptr<State> state, SimNodeId node, std::vector<SimSpan> spans)
      : Counted(std::move(state)), node_(node), spans_(std::move(spans)) {}
  WinResult<int32_t> length() override {
    state_->enter("IUIAutomationTextRangeArray::get_Length", node_);
    // Needs no lock, since the spans do not change after construction.
    return static_cast<int32_t>(spans_.size());
  }
  WinResult<std::unique_ptr<TextRange>> element(int32_t index) override {
    state_->enter("IUIAutomationTextRangeArray::GetElement", node_);
    if (index < 0 || static_cast<size_t>(index) >= spans_.size()) return invalid_argument();
    // Each call makes a new range, so moving one does not affect another taken from the same
    // index.
    return std::unique_ptr<TextRange>(std::make_unique<SimTextRange>(state_, node_, spans_[index]));
  }

 private:
  SimNodeId node_;
  std::vector<SimSpan> spans_;
};

// Turns a node's text and caret into ranges. Each range starts from the node's state at the time
// of the call and then stands on its own.
class SimTextPattern final : public TextPattern, Counted {
 public:
  SimTextPattern(std::shared_ptr<State> state, SimNodeId node) : Counted(std::move(state)), node_(node) {}
  WinResult<std::unique_ptr<TextRange>> document_range() override {
    state_->enter("IUIAutomationTextPattern::get_DocumentRange", node_);
    size_t length = 0;
    {
      std::lock_guard<std::mutex> l(state_->mutex);
      const SimNode& node = state_->nodes[node_];
      if (node.document_range_failure) return *node.document_range_failure;
      // The length is fixed now, so text appended later lies beyond this range and a new document
      // range is needed to reach it.
      length = node.text.value.size();
    }
    return std::unique_ptr<TextRange>(std::make_unique<SimTextRange>(state_, node_, SimSpan{0, length}));
  }
  WinResult<std::unique_ptr<TextRangeArray>> selection() override {
    state_->enter("IUIAutomationTextPattern::GetSelection", node_);
    std::vector<SimSpan> spans;
    {
      std::lock_guard<std::mutex> l(state_->mutex);
      const SimNode& node = state_->nodes[node_];
      if (node.selection_failure) return *node.selection_failure;
      // A bare caret is one empty range: caret 4 with nothing selected gives 4 to 4, and with 3
      // selected 4 to 7. With no_selection the caller gets an array of length zero, not a null
      // one.
      if (!node.no_selection) spans.push_back({node.caret, node.caret + node.selected});
    }
    return std::unique_ptr<TextRangeArray>(std::make_unique<SimTextRangeArray>(state_, node_, std::move(spans)));
  }

 private:
  SimNodeId node_;
};

// Declared ahead because an element returns arrays of children and an array returns elements; the
// array's methods are defined once both types are complete.
class SimElement;

// The children of one element as listed when cached_children was called. Calls on it are charged
// to the parent node and take their failures from it.
class SimElementArray final : public ElementArray, Counted {
 public:
  SimElementArray(std::shared_ptr<State> state, SimNodeId parent, std::vector<SimNodeId> children, SimCache cache)
      : Counted(std::move(state)), parent_(parent), children_(std::move(children)), cache_(std::move(cache)) {}
  WinResult<int32_t> length() override;
  WinResult<std::unique_ptr<AutomationElement>> element(int32_t index) override;

 private:
  SimNodeId parent_;
  std::vector<SimNodeId> children_;
  SimCache cache_;
};

// A handle on one node. Several elements may stand for the same node, and compare_elements treats
// them as equal; they differ only in what their cache allows.
class SimElement final : public AutomationElement, Counted {
 public:
  SimElement(std::shared_ptr<State> state, SimNodeId node, std::optional<SimCache> cache = std::nullopt)
      : Counted(std::move(state)), node_(node), cache_(std::move(cache)) {}
  SimNodeId node() const { return node_; }

  WinResult<int32_t> control_type() override {
    state_->enter("IUIAutomationElement::get_CurrentControlType", node_);
    std::lock_guard<std::mutex> l(state_->mutex);
    const auto& read = state_->nodes[node_].control_type;
    if (read.failure) return *read.failure;
    return read.value;
  }
  WinResult<std::u16string> localized_control_type() override {
    state_->enter("IUIAutomationElement::get_CurrentLocalizedControlType", node_);
    std::lock_guard<std::mutex> l(state_->mutex);
    const auto& read = state_->nodes[node_].localized_type;
    if (read.failure) return *read.failure;
    return read.value;
  }
  // Has three outcomes: a scripted failure, a success holding null when the node lacks the
  // pattern, and a pattern object. A caller has to check for the null as well as for the failure.
  WinResult<std::unique_ptr<ValuePattern>> value_pattern() override {
    state_->enter("IUIAutomationElement::GetCurrentPattern(Value)", node_);
    {
      std::lock_guard<std::mutex> l(state_->mutex);
      const auto& read = state_->nodes[node_].value_pattern;
      if (read.failure) return *read.failure;
      if (!read.value) return std::unique_ptr<ValuePattern>();
    }
    return std::unique_ptr<ValuePattern>(std::make_unique<SimValuePattern>(state_, node_));
  }
  WinResult<std::unique_ptr<AutomationObject>> text_edit_pattern() override {
    state_->enter("IUIAutomationElement::GetCurrentPattern(TextEdit)", node_);
    {
      std::lock_guard<std::mutex> l(state_->mutex);
      const auto& read = state_->nodes[node_].text_edit_pattern;
      if (read.failure) return *read.failure;
      // As with the value pattern, absence is a successful null and not a failure.
      if (!read.value) return std::unique_ptr<AutomationObject>();
    }
    return std::unique_ptr<AutomationObject>(std::make_unique<SimPlainObject>(state_));
  }

  // Works on any element, refreshed or not, as it asks nothing of the cache. The unnamed flag
  // makes no difference to the answer.
  WinResult<PropertyValue> current_property(int32_t property, bool) override {
    state_->enter("IUIAutomationElement::GetCurrentPropertyValueEx", node_);
    std::lock_guard<std::mutex> l(state_->mutex);
    return property_of(property);
  }
  WinResult<std::unique_ptr<TextPattern>> text_pattern() override {
    state_->enter("IUIAutomationElement::GetCurrentPattern(Text)", node_);
    {
      std::lock_guard<std::mutex> l(state_->mutex);
      const auto& read = state_->nodes[node_].text_pattern;
      if (read.failure) return *read.failure;
      // A null here tells the caller to do without text ranges; text_pattern.failure tells it that
      // the question itself failed.
      if (!read.value) return std::unique_ptr<TextPattern>();
    }
    return std::unique_ptr<TextPattern>(std::make_unique<SimTextPattern>(state_, node_));
  }
  // Returns a new element for the same node that carries the request's properties and scope. This
  // element keeps the cache it had, so the caller must go on with the returned one.
  WinResult<std::unique_ptr<AutomationElement>> build_updated_cache(const CacheRequest& request) override {
    state_->enter("IUIAutomationElement::BuildUpdatedCache", node_);
    const auto* asked = dynamic_cast<const SimCacheRequest*>(&request);
    // The request's contents are reachable only through its simulated type, so one made elsewhere
    // is refused.
    if (!asked) return invalid_argument();
    {
      std::lock_guard<std::mutex> l(state_->mutex);
      if (const auto& failure = state_->nodes[node_].refresh_failure) return *failure;
    }
    return std::unique_ptr<AutomationElement>(std::make_unique<SimElement>(state_, node_, asked->cache()));
  }
  WinResult<int32_t> cached_control_type() override {
    state_->enter("IUIAutomationElement::get_CachedControlType", node_);
    std::lock_guard<std::mutex> l(state_->mutex);
    // An element straight from focused_element or root_element has no cache and is refused here
    // until build_updated_cache has supplied one naming this property.
    if (!cache_ || !cache_->has(kControlTypePropertyId)) return invalid_argument();
    const auto& read = state_->nodes[node_].control_type;
    if (read.failure) return *read.failure;
    return read.value;
  }
  WinResult<std::u16string> cached_name() override {
    state_->enter("IUIAutomationElement::get_CachedName", node_);
    std::lock_guard<std::mutex> l(state_->mutex);
    // Asking for the control type does not bring the name along; each property has to be added to
    // the request by itself.
    if (!cache_ || !cache_->has(kNamePropertyId)) return invalid_argument();
    const auto& read = state_->nodes[node_].name;
    if (read.failure) return *read.failure;
    return read.value;
  }
  WinResult<PropertyValue> cached_property(int32_t property, bool) override {
    state_->enter("IUIAutomationElement::GetCachedPropertyValueEx", node_);
    std::lock_guard<std::mutex> l(state_->mutex);
    if (!cache_ || !cache_->has(property)) return invalid_argument();
    return property_of(property);
  }
  WinResult<std::unique_ptr<ElementArray>> cached_children() override {
    state_->enter("IUIAutomationElement::GetCachedChildren", node_);
    std::vector<SimNodeId> children;
    {
      std::lock_guard<std::mutex> l(state_->mutex);
      // The scope decides this, not the property list: a request left at its initial element scope
      // is refused even when the node has children.
      if (!cache_ || !cache_->has_children()) return invalid_argument();
      if (const auto& failure = state_->nodes[node_].children_failure) return *failure;
      // Copied under the lock, so nodes added afterwards are missing from the array until the
      // children are fetched again.
      children = state_->children[node_];
    }
    // No children means a null array, not one of length zero, so the caller must test for null
    // before asking for the length.
    if (children.empty()) return std::unique_ptr<ElementArray>();
    // The request's properties come in for the children too; their own children do not.
    SimCache theirs{cache_->properties, TreeScope::element};
    return std::unique_ptr<ElementArray>(
        std::make_unique<SimElementArray>(state_, node_, std::move(children), std::move(theirs)));
  }

 private:
  // A property as the node holds it now. Called with the lock held.
  WinResult<PropertyValue> property_of(int32_t property) const {
    const SimNode& node = state_->nodes[node_];
    switch (property) {
      case kIsPasswordPropertyId:
        if (node.is_password.failure) return *node.is_password.failure;
        return node.is_password.value;
      case kControlTypePropertyId:
        if (node.control_type.failure) return *node.control_type.failure;
        return PropertyValue{node.control_type.value};
      case kNamePropertyId:
        if (node.name.failure) return *node.name.failure;
        return PropertyValue{node.name.value};
      default:
        // Unlisted properties succeed with a NotSupported value, which lets a reader tell an
        // unsupported property from a failed call.
        return PropertyValue{NotSupported{}};
    }
  }

  SimNodeId node_;
  std::optional<SimCache> cache_;  // none for an element that was never refreshed
};

WinResult<int32_t> SimElementArray::length() {
  state_->enter("IUIAutomationElementArray::get_Length", parent_);
  std::lock_guard<std::mutex> l(state_->mutex);
  // Lets the count fail although the array itself was obtained.
  if (const auto& failure = state_->nodes[parent_].children_length_failure) return *failure;
  return static_cast<int32_t>(children_.size());
}

WinResult<std::unique_ptr<AutomationElement>> SimElementArray::element(int32_t index) {
  state_->enter("IUIAutomationElementArray::GetElement", parent_);
  {
    std::lock_guard<std::mutex> l(state_->mutex);
    // The negative test comes first, since a negative index cast to size_t would turn into a huge
    // one.
    if (index < 0 || static_cast<size_t>(index) >= children_.size()) return invalid_argument();
    // Holds positions in the array, not node ids: an entry of 1 makes the second child fail while
    // its siblings still come through.
    const auto& failed = state_->nodes[parent_].failed_children;
    if (std::find(failed.begin(), failed.end(), index) != failed.end()) return unspecified();
  }
  // The cache passed on has element scope, so the child's cached properties can be read but its
  // cached_children is refused until it is refreshed itself.
  return std::unique_ptr<AutomationElement>(std::make_unique<SimElement>(state_, children_[index], cache_));
}

// Climbs one level per call, returning each parent already refreshed with the request, so a caller
// can walk upwards by passing the result back in.
class SimTreeWalker final : public TreeWalker, Counted {
 public:
  using Counted::Counted;
  WinResult<std::unique_ptr<AutomationElement>> parent_build_cache(const AutomationElement& element,
                                                                  const CacheRequest& request) override {
    const auto* child = dynamic_cast<const SimElement*>(&element);
    const auto* asked = dynamic_cast<const SimCacheRequest*>(&request);
    // Left empty for a foreign element, so that the call is still logged and charged the general
    // latency before being refused.
    const auto node = child ? std::optional(child->node()) : std::nullopt;
    state_->enter("IUIAutomationTreeWalker::GetParentElementBuildCache", node);
    if (!child || !asked) return invalid_argument();
    std::optional<SimNodeId> parent;
    {
      std::lock_guard<std::mutex> l(state_->mutex);
      if (const auto& failure = state_->nodes[child->node()].parent_failure) return *failure;
      parent = state_->parents[child->node()];
    }
    // A node added without a parent ends the climb with a successful null. The node named by
    // set_root plays no part in this.
    if (!parent) return std::unique_ptr<AutomationElement>();
    return std::unique_ptr<AutomationElement>(std::make_unique<SimElement>(state_, *parent, asked->cache()));
  }
};

// Writes into the row of the client it came from, so client_timeouts shows which client was given
// which limits.
class SimTimeouts final : public AutomationTimeouts, Counted {
 public:
  SimTimeouts(std::shared_ptr<State> state, size_t client) : Counted(std::move(state)), client_(client) {}
  WinStatus set_connection_timeout(milliseconds timeout) override {
    state_->enter("IUIAutomation2::put_ConnectionTimeout");
    std::lock_guard<std::mutex> l(state_->mutex);
    // One scripted failure covers both setters, and a failed call leaves the recorded value as it
    // was.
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

// The entry point to the tree. It keeps only its index into client_timeouts; focus, root and
// failures are shared by all clients of the desktop.
class SimClient final : public AutomationClient, Counted {
 public:
  SimClient(std::shared_ptr<State> state, size_t index) : Counted(std::move(state)), index_(index) {}

  std::unique_ptr<AutomationTimeouts> timeouts() override {
    state_->enter("IUIAutomation::QueryInterface(IUIAutomation2)");
    {
      std::lock_guard<std::mutex> l(state_->mutex);
      // Null stands for a system without the newer interface, in which case no timeouts can be set
      // and the row keeps its initial values.
      if (!state_->newer_interface) return nullptr;
    }
    return std::make_unique<SimTimeouts>(state_, index_);
  }
  WinResult<std::unique_ptr<AutomationElement>> focused_element() override {
    state_->enter("IUIAutomation::GetFocusedElement");
    std::optional<SimNodeId> focused;
    {
      std::lock_guard<std::mutex> l(state_->mutex);
      // Each failing call uses up one: after fail_focus with 2, two calls fail and the third
      // reports the focus.
      if (state_->focus_failures > 0) {
        --state_->focus_failures;
        return state_->focus_failure;
      }
      focused = state_->focused;
    }
    // Nothing focused is a success holding null, distinct from the scripted failure above.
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
    // Compares nodes and not objects, so two elements obtained separately for one node are equal,
    // whatever their caches.
    return a->node() == b->node();
  }
  WinResult<std::unique_ptr<AutomationElement>> root_element() override {
    state_->enter("IUIAutomation::GetRootElement");
    std::optional<SimNodeId> root;
    {
      std::lock_guard<std::mutex> l(state_->mutex);
      if (state_->tree_failures.root) return *state_->tree_failures.root;
      root = state_->root;
    }
    // Unlike a missing focus, a root that was not set is a failure, so a test that needs the root
    // has to call set_root first.
    if (!root) return unspecified();
    return std::unique_ptr<AutomationElement>(std::make_unique<SimElement>(state_, *root));
  }
  WinResult<std::unique_ptr<TreeWalker>> control_view_walker() override {
    state_->enter("IUIAutomation::get_ControlViewWalker");
    {
      std::lock_guard<std::mutex> l(state_->mutex);
      if (state_->tree_failures.walker) return *state_->tree_failures.walker;
    }
    return std::unique_ptr<TreeWalker>(std::make_unique<SimTreeWalker>(state_));
  }
  WinResult<std::unique_ptr<CacheRequest>> create_cache_request() override {
    state_->enter("IUIAutomation::CreateCacheRequest");
    {
      std::lock_guard<std::mutex> l(state_->mutex);
      if (state_->tree_failures.cache_request) return *state_->tree_failures.cache_request;
    }
    return std::unique_ptr<CacheRequest>(std::make_unique<SimCacheRequest>(state_));
  }

 private:
  size_t index_;
};

}  // namespace

// The clock is borrowed and may be null. Without one, latencies and timeouts pass in no time; with
// one, it must outlive the calls made on this desktop and its objects.
SimDesktop::SimDesktop(FakeClock* clock) : state_(std::make_shared<State>()) { state_->clock = clock; }

SimDesktop::~SimDesktop() = default;

// All three ports are the same object, so what is scripted on it shows through each of them.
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

// Handles already open look their process up by id, so new facts apply to them too.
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

// Affects later initializations only; entries already counted stay and still have to be undone.
void SimDesktop::fail_com_initialize(bool fail) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->com_fails = fail;
}

// Applies to the calling thread, so it must run on the thread that will initialize, and
// leave_other_apartment must run there too.
void SimDesktop::enter_other_apartment() {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->other_apartment.insert(std::this_thread::get_id());
}

void SimDesktop::leave_other_apartment() {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->other_apartment.erase(std::this_thread::get_id());
}

// Stays in force until replaced; passing nullopt lets clients be created again.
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

// Ids are handed out from 0 in order of adding. A parent must already exist, so it has a smaller
// id than its children and the tree cannot contain a loop.
SimNodeId SimDesktop::add_node(SimNode node, std::optional<SimNodeId> parent) {
  std::lock_guard<std::mutex> l(state_->mutex);
  const SimNodeId id = state_->nodes.size();
  // Comes before the other changes: at throws for an unknown parent, and at this point nothing has
  // been added.
  if (parent) state_->children.at(*parent).push_back(id);
  state_->nodes.push_back(std::move(node));
  state_->parents.push_back(parent);
  state_->children.emplace_back();
  return id;
}

// Replaces the whole node, with its text, caret and scripted failures, but keeps its place in the
// tree. An unknown id throws.
void SimDesktop::set_node(SimNodeId id, SimNode node) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->nodes.at(id) = std::move(node);
}

void SimDesktop::set_focused(std::optional<SimNodeId> id) {
  std::lock_guard<std::mutex> l(state_->mutex);
  if (id) (void)state_->nodes.at(*id);  // a node the tree holds
  // Passing nullopt takes the focus away, and focused_element then answers with null.
  state_->focused = id;
}

// Replaces any count still running; zero times ends the failures at once.
void SimDesktop::fail_focus(size_t times, WinFailure failure) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->focus_failures = times;
  state_->focus_failure = std::move(failure);
}

void SimDesktop::fail_compare(std::optional<WinFailure> failure) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->compare_failure = std::move(failure);
}

void SimDesktop::set_root(SimNodeId id) {
  std::lock_guard<std::mutex> l(state_->mutex);
  (void)state_->nodes.at(id);
  state_->root = id;
}

// Replaces the whole set of failures, so one scripted earlier is gone unless it is passed again.
void SimDesktop::fail_tree(SimTreeFailures failures) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->tree_failures = std::move(failures);
}

void SimDesktop::set_text(SimNodeId id, std::u16string text) {
  std::lock_guard<std::mutex> l(state_->mutex);
  SimNode& node = state_->nodes.at(id);
  node.text.value = std::move(text);
  // The caret has to be pulled in before the selection, whose room depends on it. Cut to 5 units,
  // caret 3 with 4 selected becomes 3 with 2, and caret 8 becomes 5 with nothing selected.
  node.caret = std::min(node.caret, node.text.value.size());
  node.selected = std::min(node.selected, node.text.value.size() - node.caret);
}

void SimDesktop::set_caret(SimNodeId id, size_t caret, size_t selected) {
  std::lock_guard<std::mutex> l(state_->mutex);
  SimNode& node = state_->nodes.at(id);
  // Stored as given, without a check against the text; ranges made from it are pulled inside the
  // text when they are used.
  node.caret = caret;
  node.selected = selected;
}

std::u16string SimDesktop::text_of(SimNodeId id) const {
  std::lock_guard<std::mutex> l(state_->mutex);
  return state_->nodes.at(id).text.value;
}

// Counts the automation objects made and not yet released, over all threads; zero once a reader
// has let go of everything.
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
  // Either mistake spoils the balance for good, even when the counts later come out even.
  if (state_->com_overreleased || state_->com_left_with_objects) return false;
  for (const auto& [thread, entries] : state_->com_entries)
    if (entries != 0) return false;
  return true;
}

int SimDesktop::com_entries() const {
  std::lock_guard<std::mutex> l(state_->mutex);
  // Looks up without inserting, so asking on a thread that never initialized adds no entry.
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
  // A thread that was not scripted is an invalid argument, which differs from a known one with no
  // focus or caret.
  if (it == state_->threads.end()) return invalid_argument();
  if (it->second.failure) return *it->second.failure;
  return GuiThreadInfo{it->second.focus, it->second.caret};
}

// A handle stays in the table until close_handle removes it, so open_handles reveals one that was
// left open. Each opening gives a separate handle, even for the same process.
WinResult<ProcessHandle> SimDesktop::open_process_limited(uint32_t process) {
  state_->enter("OpenProcess");
  std::lock_guard<std::mutex> l(state_->mutex);
  auto it = state_->processes.find(process);
  if (it == state_->processes.end()) return invalid_argument();
  if (!it->second.openable) return access_denied();
  const uint64_t handle = state_->next_handle;
  // Values only go up, so a closed handle is not given out again and later use of it is caught as
  // invalid.
  state_->next_handle += 4;
  state_->handles[handle] = process;
  return ProcessHandle{handle};
}

void SimDesktop::close_handle(ProcessHandle handle) {
  state_->enter("CloseHandle");
  std::lock_guard<std::mutex> l(state_->mutex);
  // An unknown or already closed handle is ignored here, though the call is still logged.
  state_->handles.erase(handle.value);
}

WinResult<bool> SimDesktop::process_elevated(ProcessHandle process) {
  state_->enter("OpenProcessToken");
  std::lock_guard<std::mutex> l(state_->mutex);
  auto handle = state_->handles.find(process.value);
  // Only a handle still in the table will do, so the token must be read before the handle is
  // closed.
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
  // One unit is kept for the terminating null: a path of 10 units needs a buffer of 11. The caller
  // may retry with a larger one.
  if (path.size() + 1 > buffer_units) return insufficient_buffer();
  return path;
}

// Only ok and already_initialized add an entry and need a matching uninitialize. After failed or
// changed_mode there is nothing to undo, and undoing it anyway would count as a surplus.
ComInit SimDesktop::initialize_multithreaded() {
  state_->enter("CoInitializeEx");
  std::lock_guard<std::mutex> l(state_->mutex);
  const auto self = std::this_thread::get_id();
  if (state_->com_fails) return ComInit::failed;
  if (state_->other_apartment.count(self)) return ComInit::changed_mode;
  int& entries = state_->com_entries[self];
  // The first entry on a thread gives ok and the second already_initialized, and the count is then
  // 2, so two calls to uninitialize are due.
  return entries++ == 0 ? ComInit::ok : ComInit::already_initialized;
}

void SimDesktop::uninitialize() {
  state_->enter("CoUninitialize");
  std::lock_guard<std::mutex> l(state_->mutex);
  int& entries = state_->com_entries[std::this_thread::get_id()];
  // Stops at zero instead of going negative, because a later initialize would otherwise hide the
  // surplus.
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
    // The row is added under the same lock that reads the size, so two threads creating clients
    // cannot share an index. A failed creation adds no row.
    index = state_->client_timeouts.size();
    state_->client_timeouts.emplace_back();
  }
  return std::unique_ptr<AutomationClient>(std::make_unique<SimClient>(state_, index));
}

}  // namespace vesk::platform

namespace vesk::platform {

// Replaces the window's whole script, including what remained of its refused count.
void SimDesktop::set_null_answers(WindowHandle window, SimNullAnswers answers) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->null_answers[window] = answers;
}

std::vector<WindowHandle> SimDesktop::null_sends() const {
  std::lock_guard<std::mutex> l(state_->mutex);
  return state_->null_sends;
}

// Does not go through enter, so it adds nothing to calls and costs no latency; it is recorded in
// null_sends, and only a missing answer takes time.
bool SimDesktop::window_answers_null(WindowHandle window, uint32_t timeout_ms) {
  bool answered = true;
  {
    std::lock_guard<std::mutex> l(state_->mutex);
    state_->null_sends.push_back(window);
    // An unknown window fails at once, without the timeout passing, although the attempt has been
    // recorded.
    if (!state_->windows.contains(window)) return false;
    auto at = state_->null_answers.find(window);
    if (at != state_->null_answers.end()) {
      // A reference and not a copy, as the count of refusals must go down in the stored script.
      SimNullAnswers& script = at->second;
      // The first case that applies decides: never outranks refused, and hung_until is looked at
      // only once the refusals are used up.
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
  // A silent window costs the full timeout. If hung until 250 ms and asked with 100 ms from time
  // 0, it fails at 0, 100 and 200 and answers the fourth call at 300.
  if (!answered && state_->clock) state_->clock->advance(std::chrono::milliseconds(timeout_ms));
  return answered;
}

}  // namespace vesk::platform
