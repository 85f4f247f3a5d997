// Managed state: one shared value of each type, registered before the loop runs and read
// without a lock from then on. The App keeps the application's state in one (reached through
// `app.state<T>()`) and its plugins' extensions in another.
#pragma once

#include <any>
#include <map>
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
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::any_cast<const std::shared_ptr<T>&>(it->second).get();
  }
  template <class T>
  bool has() const {
    return values_.count(std::type_index(typeid(T))) != 0;
  }
  // The first value of a type stays.
  template <class T>
  void put(std::shared_ptr<T> value) {
    values_.emplace(std::type_index(typeid(T)), std::move(value));
  }

 private:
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
