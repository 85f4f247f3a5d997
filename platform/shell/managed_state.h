// Managed state: one shared value of each type, registered at start and read from every
// thread. Plugins' threads start during the build, while the start still registers the rest,
// so the table is behind a reader-writer lock; a value, once there, stays where it is (a map's
// elements never move), so what a look found is used outside the lock. The App keeps the application's state in one (reached through
// `app.state<T>()`) and its plugins' extensions in another.
#pragma once

#include <any>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>

namespace vesk::shell {

class ManagedState {
 public:
  // The value of type T, or null when none was registered.
  template <class T>
  T* find() const {
    std::shared_lock<std::shared_mutex> l(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::any_cast<const std::shared_ptr<T>&>(it->second).get();
  }
  template <class T>
  bool has() const {
    std::shared_lock<std::shared_mutex> l(mutex_);
    return values_.count(std::type_index(typeid(T))) != 0;
  }
  // The first value of a type stays.
  template <class T>
  void put(std::shared_ptr<T> value) {
    std::unique_lock<std::shared_mutex> l(mutex_);
    values_.emplace(std::type_index(typeid(T)), std::move(value));
  }

 private:
  mutable std::shared_mutex mutex_;  // guards values_
  std::map<std::type_index, std::any> values_;
};

// A type's name for the registration record: a managed type names itself with a static member
// `static constexpr const char* kStateName`.
template <class T>
std::string state_name() {
  if constexpr (requires { T::kStateName; })
    return T::kStateName;
  else
    return typeid(T).name();
}

}  // namespace vesk::shell
