#include "platform/shell/events.h"

#include "common/json.h"
#include "platform/shell/shell.h"
#include "platform/shell/transport.h"

namespace vesk::shell {

Status App::emit(const std::string& event, const std::string& payload_json, EventTarget target) {
  return emit_from(event, payload_json, std::move(target), "");
}

Status App::emit_from(const std::string& event, const std::string& payload_json, EventTarget target,
                      const std::string& from) {
  // The payload reaches the pages byte for byte as it was emitted, so it must be JSON as it
  // stands (no number out of range, nothing that is not UTF-8).
  if (!json::accept(payload_json))
    return fail("the payload of event " + shown_name(event) + " is not JSON");
  std::vector<std::shared_ptr<Listener>> back;
  std::vector<std::pair<std::string, std::string>> deliveries;
  std::function<void(const Emitted&)> observer;
  Emitted record{event, payload_json, target, from};
  const std::string event_text = json(event).dump(-1, ' ', false, json::error_handler_t::replace);
  {
    std::lock_guard<std::mutex> l(mutex_);
    emitted_.push_back(record);
    if (emitted_.size() > kEmittedKept) emitted_.pop_front();
    observer = observer_;
    for (auto& b : listeners_)
      if (b.event == event) back.push_back(b.fn);
    for (auto& p : page_listeners_) {
      if (p.event != event) continue;
      // The page listened for a target of its own choosing; both must agree.
      if (!target.reaches(p.window) || !p.target.reaches(p.window)) continue;
      deliveries.emplace_back(p.window, "{\"callback\":" + std::to_string(p.callback) + ",\"payload\":{\"event\":" +
                                            event_text + ",\"id\":" + std::to_string(p.id) +
                                            ",\"payload\":" + payload_json + "}}");
    }
  }
  // Listeners run outside the lock: they may emit or listen themselves.
  if (observer) observer(record);
  for (auto& fn : back) (*fn)(payload_json);
  for (auto& [label, message] : deliveries) backend_->deliver(label, message);
  return {};
}

ListenerId App::listen(const std::string& event, Listener listener) {
  std::lock_guard<std::mutex> l(mutex_);
  ListenerId id = next_id_++;
  listeners_.push_back({id, event, std::make_shared<Listener>(std::move(listener))});
  return id;
}

void App::unlisten(ListenerId id) {
  std::lock_guard<std::mutex> l(mutex_);
  std::erase_if(listeners_, [&](const BackListener& b) { return b.id == id; });
}

void App::observe_emits(std::function<void(const Emitted&)> observer) {
  std::lock_guard<std::mutex> l(mutex_);
  observer_ = std::move(observer);
}

std::vector<Emitted> App::emitted() const {
  std::lock_guard<std::mutex> l(mutex_);
  return {emitted_.begin(), emitted_.end()};
}

uint64_t App::listen_from_page(const std::string& window, const std::string& event, EventTarget target,
                               uint64_t callback) {
  std::lock_guard<std::mutex> l(mutex_);
  const uint64_t id = next_id_++;
  page_listeners_.push_back({id, window, event, std::move(target), callback});
  return id;
}

void App::unlisten_from_page(const std::string& window, uint64_t id) {
  std::lock_guard<std::mutex> l(mutex_);
  std::erase_if(page_listeners_, [&](const PageListener& p) { return p.id == id && p.window == window; });
}

void App::page_loaded(const std::string& label) {
  std::lock_guard<std::mutex> l(mutex_);
  std::erase_if(page_listeners_, [&](const PageListener& p) { return p.window == label; });
}

namespace {

// One of the event commands; false for a name that is none of them.
bool event_command(App& app, const std::string& name, const std::string& args_json, const std::string& window,
                   Responder respond) {
  const std::string command = command_key("event", name);
  // Fields are found and their types checked one by one: a refusal names the key, never the
  // value, and no field of the wrong type can throw.
  auto refuse = [&](const char* key, const char* reason) {
    respond(Answer::error(bad_argument_text(command, key, reason)));
    return true;
  };
  // Kept in the order the page wrote it, so an emitted payload's keys stay in that order.
  auto args = ordered_json::parse(repaired_json_text(args_json), nullptr, false);
  if (!args.is_object()) return refuse("event", "the arguments are not a JSON object");
  auto field = [&](const char* key) -> const ordered_json* {
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
  };
  auto event = field("event");
  if (!event || !event->is_string()) return refuse("event", "a text is required");
  // A target names every window (absent, or kind "Any"), a label, or one window.
  auto target_of = [&](EventTarget& out) -> bool {
    auto t = field("target");
    if (!t || t->is_null()) {
      out = EventTarget::any();
      return true;
    }
    if (!t->is_object()) return false;
    auto kind = t->find("kind");
    auto label = t->find("label");
    if (kind != t->end() && !kind->is_string()) return false;
    if (label != t->end() && !label->is_string()) return false;
    std::string k = kind == t->end() ? "Any" : kind->get<std::string>();
    std::string l = label == t->end() ? "" : label->get<std::string>();
    if (k == "AnyLabel" || k == "Label")
      out = EventTarget::labelled(l);
    else if (k == "Window" || k == "Webview" || k == "WebviewWindow")
      out = EventTarget::window(l);
    else
      out = EventTarget::any();
    return true;
  };
  if (name == "listen") {
    auto handler = field("handler");
    if (!handler || !handler->is_number_unsigned()) return refuse("handler", "a callback id is required");
    EventTarget target;
    if (!target_of(target)) return refuse("target", "expected an object with a text kind and label");
    const uint64_t id = app.listen_from_page(window, event->get<std::string>(), target, handler->get<uint64_t>());
    respond(Answer::json(std::to_string(id)));
    return true;
  }
  if (name == "unlisten") {
    auto listener = field("eventId");
    if (!listener || !listener->is_number_unsigned()) return refuse("eventId", "a listener id is required");
    app.unlisten_from_page(window, listener->get<uint64_t>());
    respond(Answer::json("null"));
    return true;
  }
  if (name == "emit" || name == "emit_to") {
    std::string payload = "null";
    if (auto p = field("payload")) payload = p->dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    EventTarget target = EventTarget::any();
    if (name == "emit_to" && !target_of(target)) return refuse("target", "expected an object with a text kind and label");
    auto sent = app.emit_from(event->get<std::string>(), payload, target, window);
    respond(sent ? Answer::json("null") : Answer::error(sent.error()));
    return true;
  }
  return false;
}

}  // namespace

Plugin event_plugin() {
  Plugin p;
  p.name = "event";
  p.permissions = {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {}, {}};
  p.commands = event_command;
  return p;
}

}  // namespace vesk::shell
