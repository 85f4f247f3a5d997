// Objects that live in the back end on behalf of a page, each known to the page by a numeric
// resource id (the updater's update handles and downloaded packages). A resource belongs to
// the window whose page it was handed to: only that window reaches or closes it. Closing
// drops the table's hold; what the resource keeps (a file) goes with its last holder.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/result.h"
#include "platform/shell/plugin.h"

namespace vesk::shell {

class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  uint64_t add(const std::string& window, std::shared_ptr<Resource> resource);
  // The open resource of that window and type; none for an unknown, closed or other one.
  template <class T>
  std::shared_ptr<T> get(const std::string& window, uint64_t rid) const {
    return std::dynamic_pointer_cast<T>(find(window, rid));
  }
  // False when the window holds no open resource of that id.
  bool close(const std::string& window, uint64_t rid);
  size_t open() const;

 private:
  std::shared_ptr<Resource> find(const std::string& window, uint64_t rid) const;
  mutable std::mutex mutex_;  // guards everything below
  std::map<uint64_t, std::pair<std::string, std::shared_ptr<Resource>>> held_;
  uint64_t next_ = 1;
};

// The shell's `plugin:resources|close` {rid}; keeps its table as an extension of the App.
Plugin resources_plugin();
// The table of the App (made with the shell).
ResourceTable& resources(App& app);

}  // namespace vesk::shell
