/*
 * Keeps the shared objects a page reaches by number, and answers the close command for them. Each
 * entry carries the window it was added for, and a lookup or close from another window ends like
 * one for an unknown id. The plugin checks the arguments and then goes through resources(), the
 * App's one table.
 */
#include "platform/shell/resources.h"

#include "common/json.h"
#include "platform/shell/shell.h"

namespace vesk::shell {

uint64_t ResourceTable::add(const std::string& window, std::shared_ptr<Resource> resource) {
  std::lock_guard<std::mutex> l(mutex_);
  // Ids count up from 1 and are not given out twice, so a stale one cannot reach a later resource.
  const uint64_t rid = next_++;
  held_.emplace(rid, std::make_pair(window, std::move(resource)));
  return rid;
}

std::shared_ptr<Resource> ResourceTable::find(const std::string& window, uint64_t rid) const {
  std::lock_guard<std::mutex> l(mutex_);
  auto it = held_.find(rid);
  if (it == held_.end() || it->second.first != window) return nullptr;
  return it->second.second;
}

bool ResourceTable::close(const std::string& window, uint64_t rid) {
  std::shared_ptr<Resource> gone;  // let go of outside the lock: its destructor may remove a file
  {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = held_.find(rid);
    if (it == held_.end() || it->second.first != window) return false;
    gone = std::move(it->second.second);
    held_.erase(it);
  }
  return true;
}

size_t ResourceTable::open() const {
  std::lock_guard<std::mutex> l(mutex_);
  return held_.size();
}

ResourceTable& resources(App& app) { return *app.extension<ResourceTable>(); }

Plugin resources_plugin() {
  Plugin p;
  p.name = "resources";
  p.permissions = core_permissions().at("resources");
  p.commands = [](App& app, const std::string& command, const std::string& args_json, const std::string& window,
                  Responder respond) -> bool {
    if (command != "close") return false;
    const std::string key = command_key("resources", "close");
    // Without exceptions: broken JSON comes back as a discarded value, which fails the is_object
    // test.
    auto args = json::parse(args_json, nullptr, false);
    if (!args.is_object()) {
      respond(Answer::error(bad_argument_text(key, "rid", "the arguments are not a JSON object")));
      return true;
    }
    auto rid = args.find("rid");
    // Of numbers, 3 passes while -1 and 1.5 are refused, so the get below always fits uint64_t.
    if (rid == args.end() || !rid->is_number_unsigned()) {
      respond(Answer::error(bad_argument_text(key, "rid", "a resource id is required")));
      return true;
    }
    if (!resources(app).close(window, rid->get<uint64_t>())) {
      respond(Answer::error(bad_argument_text(key, "rid", "no open resource has this id")));
      return true;
    }
    respond(Answer::json("null"));
    return true;
  };
  return p;
}

}  // namespace vesk::shell
