#include "src/dictation/uia.h"

#include <cassert>
#include <utility>

#include "common/unicode.h"

namespace vesk::dictation {
namespace {

using namespace std::chrono_literals;
using platform::AutomationElement;

constexpr int kFocusTries = 4;
constexpr auto kFocusRetryPause = 25ms;
constexpr size_t kAncestorsKept = 64;
constexpr auto kCaretTimeout = 250ms;
constexpr Nanos kCaretClimbBudget = 250ms;

}  // namespace

bool takes_text(AutomationElement& element, int32_t control_type) {
  if (auto value = element.value_pattern(); value && *value) {
    auto read_only = (*value)->is_read_only();
    return !(read_only && *read_only);  // a flag that cannot be read counts as writable
  }
  if (control_type == platform::kEditControlType) return true;
  auto text_edit = element.text_edit_pattern();
  return text_edit && *text_edit;
}

ComEntry::ComEntry(std::shared_ptr<platform::Com> com, bool entered)
    : com_(std::move(com)), entered_(entered), thread_(std::this_thread::get_id()) {}

ComEntry::ComEntry(ComEntry&& other) noexcept
    : com_(std::move(other.com_)), entered_(std::exchange(other.entered_, false)), thread_(other.thread_) {}

ComEntry& ComEntry::operator=(ComEntry&& other) noexcept {
  if (this != &other) {
    leave();
    com_ = std::move(other.com_);
    entered_ = std::exchange(other.entered_, false);
    thread_ = other.thread_;
  }
  return *this;
}

ComEntry::~ComEntry() { leave(); }

void ComEntry::leave() {
  if (!std::exchange(entered_, false) || !com_) return;
  // The entry belongs to the thread that made it; leaving elsewhere unbalances both threads.
  assert(std::this_thread::get_id() == thread_ && "COM is left on the thread that entered it");
  com_->uninitialize();
}

std::optional<UiaClient> uia_client(const platform::DesktopPorts& ports, std::chrono::milliseconds timeout) {
  UiaClient made{ComEntry(ports.com, platform::com_entered(ports.com->initialize_multithreaded())), nullptr};
  auto client = ports.automation->create_client();
  if (!client || !*client) return std::nullopt;  // `made` leaves COM again
  made.client = std::move(*client);
  if (auto timeouts = made.client->timeouts()) {
    (void)timeouts->set_connection_timeout(timeout);
    (void)timeouts->set_transaction_timeout(timeout);
  }
  return made;
}

std::unique_ptr<AutomationElement> focused_element(platform::AutomationClient& client, Clock& clock) {
  std::unique_ptr<AutomationElement> element;
  for (int attempt = 0; attempt < kFocusTries && !element; ++attempt) {
    auto focused = client.focused_element();
    if (focused && *focused)
      element = std::move(*focused);
    else
      clock.sleep_for(kFocusRetryPause);  // after the last miss too
  }
  if (!element) return nullptr;

  // Only a field that says it is no password is read: an unsupported or unreadable flag could
  // hide one.
  auto password = element->current_property(platform::kIsPasswordPropertyId, true);
  if (!password || !platform::is_boolean(*password, false)) return nullptr;
  const int32_t control_type = element->control_type().value_or(0);
  if (control_type == platform::kSpinnerControlType) return nullptr;
  if (!takes_text(*element, control_type)) return nullptr;
  return element;
}

ElementClass element_class(AutomationElement& cached) {
  ElementClass out;
  out.control_type = cached.cached_control_type().value_or(0);
  auto password = cached.cached_property(platform::kIsPasswordPropertyId, true);
  const bool is_password = password && platform::is_boolean(*password, true);
  out.skip = out.control_type == platform::kSpinnerControlType || is_password;
  out.known_not_password = password && platform::is_boolean(*password, false);
  return out;
}

std::optional<Elements> ancestor_chain(platform::AutomationClient& client, const AutomationElement& element,
                                       const Clock& clock, Nanos start, Nanos budget) {
  auto walker = client.control_view_walker();
  if (!walker || !*walker) return std::nullopt;
  auto root = client.root_element();
  if (!root || !*root) return std::nullopt;
  auto request = client.create_cache_request();
  if (!request || !*request) return std::nullopt;
  if (!(*request)->add_property(platform::kControlTypePropertyId)) return std::nullopt;
  if (!(*request)->add_property(platform::kIsPasswordPropertyId)) return std::nullopt;

  const auto parent_of = [&](const AutomationElement& child) -> std::unique_ptr<AutomationElement> {
    auto parent = (*walker)->parent_build_cache(child, **request);
    return parent ? std::move(*parent) : nullptr;  // a failure counts as no parent
  };

  Elements chain;
  std::unique_ptr<AutomationElement> parent = parent_of(element);
  while (parent) {
    auto same = client.compare_elements(*parent, **root);
    if (same && *same) return chain;
    if (element_class(*parent).skip) return std::nullopt;
    if (clock.instant() - start >= budget) return std::nullopt;
    std::unique_ptr<AutomationElement> next = parent_of(*parent);
    // Past the kept ones the climb still has to reach the desktop; those ancestors go back at
    // once.
    if (chain.size() < kAncestorsKept) chain.push_back(std::move(parent));
    parent = std::move(next);
  }
  return std::nullopt;  // the tree ended before the desktop
}

std::optional<CaretRange> caret_range(const platform::DesktopPorts& ports, Clock& clock) {
  const Nanos start = clock.instant();
  auto client = uia_client(ports, kCaretTimeout);
  if (!client) return std::nullopt;
  CaretRange out{std::move(client->com), nullptr, nullptr};
  {
    // Everything made here but the pattern and the range goes back before the answer.
    std::unique_ptr<platform::AutomationClient> automation = std::move(client->client);
    std::unique_ptr<AutomationElement> focused = focused_element(*automation, clock);
    if (!focused) return std::nullopt;
    if (!ancestor_chain(*automation, *focused, clock, start, kCaretClimbBudget)) return std::nullopt;

    auto pattern = focused->text_pattern();
    if (!pattern || !*pattern) return std::nullopt;
    auto selection = (*pattern)->selection();
    if (!selection || !*selection) return std::nullopt;
    auto length = (*selection)->length();
    if (!length || *length <= 0) return std::nullopt;
    auto range = (*selection)->element(0);
    if (!range || !*range) return std::nullopt;
    out.pattern = std::move(*pattern);
    out.range = std::move(*range);
  }
  return out;
}

std::optional<std::string> range_text(platform::TextRange& range) {
  auto units = range.text(-1);
  if (!units) return std::nullopt;
  return utf8_from_utf16(*units);
}

}  // namespace vesk::dictation
