#include "src/dictation/window_texts.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <string_view>

#include "common/unicode.h"
#include "common/utf8.h"

namespace vesk::dictation {
namespace {

using namespace std::chrono_literals;
using platform::AutomationElement;

constexpr auto kWindowTimeout = 50ms;
// Counts handed to UI Automation are 32-bit.
constexpr uint64_t kMostAsked = std::numeric_limits<int32_t>::max();

// The texts taken so far and the bytes they hold.
struct Gathered {
  WindowTexts out;
  uint64_t bytes = 0;
  uint64_t most_bytes = 0;

  // Takes one text in; false when no more of this element's texts fit. A text cut to fit
  // fills the budget, so nothing is offered after it and the next element ends the walk.
  bool offer(std::string text) {
    if (is_blank(text)) return true;
    const uint64_t room = most_bytes - bytes;
    if (room == 0) return false;
    if (text.size() > room) {
      const std::string_view prefix = utf8_prefix(text, room);
      if (!prefix.empty()) out.texts.emplace_back(prefix);
      bytes = most_bytes;
      out.cut = true;
      return false;
    }
    bytes += text.size();
    out.texts.push_back(std::move(text));
    return true;
  }
};

// A field's or document's text, and whether it came whole through the Text pattern (which
// covers what the element's children show).
struct PatternText {
  std::string text;
  bool through_text_pattern = false;
};

// The Text pattern's document text, at most `room` units; the Value pattern's value when any
// step of that fails.
std::optional<PatternText> pattern_text(AutomationElement& element, uint64_t room) {
  if (auto pattern = element.text_pattern(); pattern && *pattern) {
    if (auto range = (*pattern)->document_range(); range && *range) {
      if (auto units = (*range)->text(static_cast<int32_t>(std::min(room, kMostAsked))))
        return PatternText{utf8_from_utf16(*units), true};
    }
  }
  if (auto value = element.value_pattern(); value && *value) {
    if (auto current = (*value)->current_value()) return PatternText{utf8_from_utf16(*current), false};
  }
  return std::nullopt;
}

// A cache request for Name, ControlType and IsPassword of an element and its children.
std::unique_ptr<platform::CacheRequest> node_request(platform::AutomationClient& client) {
  auto request = client.create_cache_request();
  if (!request || !*request) return nullptr;
  for (int32_t property :
       {platform::kNamePropertyId, platform::kControlTypePropertyId, platform::kIsPasswordPropertyId})
    if (!(*request)->add_property(property)) return nullptr;
  if (!(*request)->set_tree_scope(platform::TreeScope::element_and_children)) return nullptr;
  return std::move(*request);
}

// How far `count` is below `limit`; 0 at or past it.
uint64_t room_below(uint64_t limit, uint64_t count) { return limit > count ? limit - count : 0; }

// An element waiting in the walk's queue: the focused one is the caller's, the others the
// walk's own.
struct Queued {
  AutomationElement* element;
  std::unique_ptr<AutomationElement> owned;
};

}  // namespace

std::optional<UiaNode> read_node(AutomationElement& element, const platform::CacheRequest& request,
                                 uint64_t most_children) {
  auto refreshed = element.build_updated_cache(request);
  if (!refreshed || !*refreshed) return std::nullopt;
  UiaNode node;
  node.element = std::move(*refreshed);
  node.element_class = element_class(*node.element);
  if (auto name = node.element->cached_name()) node.name = utf8_from_utf16(*name);

  const auto most = static_cast<int32_t>(std::min(most_children, kMostAsked));
  auto children = node.element->cached_children();
  if (!children || !*children) return node;
  auto length = (*children)->length();
  if (!length) return node;
  for (int32_t i = 0; i < *length && i < most; ++i)
    if (auto child = (*children)->element(i); child && *child) node.children.push_back(std::move(*child));
  return node;
}

std::optional<WindowTexts> walk_window_tree(platform::AutomationClient& client, AutomationElement& focused,
                                            const Elements& ancestors, const Clock& clock, Nanos start, Nanos budget,
                                            uint64_t most_elements, uint64_t most_bytes) {
  const std::unique_ptr<platform::CacheRequest> request = node_request(client);
  if (!request) return std::nullopt;

  Gathered g;
  g.most_bytes = most_bytes;
  uint64_t& nodes = g.out.nodes;
  const auto spent = [&] { return clock.instant() - start >= budget; };
  std::deque<Queued> queue;
  queue.push_back({&focused, nullptr});
  const AutomationElement* previous = &focused;

  for (size_t next_ancestor = 0;; ++next_ancestor) {
    while (!queue.empty()) {
      if (spent() || nodes >= most_elements || g.bytes >= most_bytes) {
        g.out.cut = true;
        return std::move(g.out);
      }
      Queued item = std::move(queue.front());
      queue.pop_front();
      ++nodes;
      // Children asked for never take the queue past the element limit.
      const uint64_t taken = nodes + queue.size();
      std::optional<UiaNode> node = read_node(*item.element, *request, room_below(most_elements, taken));
      if (!node || node->element_class.skip) continue;  // a password field or spinner goes with its subtree

      std::optional<PatternText> text;
      const int32_t type = node->element_class.control_type;
      if (node->element_class.known_not_password &&
          (type == platform::kDocumentControlType || type == platform::kEditControlType))
        text = pattern_text(*node->element, most_bytes - g.bytes);
      if (g.offer(std::move(node->name)) && text) g.offer(std::move(text->text));
      if (text && text->through_text_pattern) continue;  // the document's text covers its children
      for (auto& child : node->children) queue.push_back({child.get(), std::move(child)});
    }

    if (next_ancestor == ancestors.size()) return std::move(g.out);
    AutomationElement& ancestor = *ancestors[next_ancestor];
    ++nodes;
    if (spent() || g.bytes >= most_bytes) {
      g.out.cut = true;
      return std::move(g.out);
    }
    std::optional<UiaNode> node = read_node(ancestor, *request, room_below(most_elements, nodes) + 1);
    if (!node || node->element_class.skip) return std::move(g.out);
    // An ancestor offers its name alone: its pattern text would repeat what its children show.
    g.offer(std::move(node->name));
    for (auto& child : node->children) {
      if (spent() || queue.size() + nodes >= most_elements) {
        g.out.cut = true;
        break;
      }
      auto same = client.compare_elements(*child, *previous);
      if (same && *same) continue;  // the subtree already walked
      queue.push_back({child.get(), std::move(child)});
    }
    previous = &ancestor;
  }
}

std::optional<WindowTexts> read_window_texts(const platform::DesktopPorts& ports, Clock& clock, Nanos budget,
                                             uint64_t most_elements, uint64_t most_bytes) {
  const Nanos start = clock.instant();
  std::optional<UiaClient> client = uia_client(ports, kWindowTimeout);
  if (!client) return std::nullopt;
  std::unique_ptr<AutomationElement> focused = focused_element(*client->client, clock);
  if (!focused) return std::nullopt;
  std::optional<Elements> ancestors = ancestor_chain(*client->client, *focused, clock, start, budget);
  if (!ancestors) return std::nullopt;
  return walk_window_tree(*client->client, *focused, *ancestors, clock, start, budget, most_elements, most_bytes);
}

}  // namespace vesk::dictation
