/*
 * Stores text and numbers in one map whose keys are the root plus the lower-cased key path and
 * value name. Setters and readers build that map key through the same function, so differences in
 * ASCII case cannot split an entry. Each public call works under values_mutex_, taken once.
 */
#include "platform/system/sim_registry.h"

namespace vesk::platform {
namespace {

// Only A to Z change; bytes of other letters in UTF-8 stay as they are, so "É" and "é" remain
// different names.
std::string fold(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

SimRegistry::Where SimRegistry::where(RegistryRoot root, std::string_view key, std::string_view name) {
  return {root, fold(key), fold(name)};
}

// The caller must hold values_mutex_ and finish with the pointer before releasing it, because a
// remove would leave it dangling.
const SimRegistry::Stored* SimRegistry::find(const Where& w) const {
  auto it = values_.find(w);
  return it == values_.end() ? nullptr : &it->second;
}

void SimRegistry::set_text(RegistryRoot root, std::string_view key, std::string_view name, std::string_view utf8) {
  // Takes no lock here: set_text_units locks the same mutex, which is not recursive.
  set_text_units(root, key, name, to_utf16(utf8));
}

void SimRegistry::set_text_units(RegistryRoot root, std::string_view key, std::string_view name,
                                 std::u16string units) {
  std::lock_guard<std::mutex> l(values_mutex_);
  // Replaces an earlier value of either type, so a DWORD under this name becomes text.
  values_[where(root, key, name)] = std::move(units);
}

void SimRegistry::set_dword(RegistryRoot root, std::string_view key, std::string_view name, uint32_t value) {
  std::lock_guard<std::mutex> l(values_mutex_);
  values_[where(root, key, name)] = value;
}

void SimRegistry::remove(RegistryRoot root, std::string_view key, std::string_view name) {
  std::lock_guard<std::mutex> l(values_mutex_);
  values_.erase(where(root, key, name));
}

std::optional<std::string> SimRegistry::read_text(RegistryRoot root, std::string_view key,
                                                  std::string_view name) const {
  std::lock_guard<std::mutex> l(values_mutex_);
  const Stored* v = find(where(root, key, name));
  if (!v) return std::nullopt;
  const auto* units = std::get_if<std::u16string>(v);
  if (!units) return std::nullopt;
  // The buffer limit applies on reading, so an overlong value can be stored: has_value then finds
  // it while read_text answers none.
  return registry_text(*units);
}

std::optional<uint32_t> SimRegistry::read_dword(RegistryRoot root, std::string_view key,
                                                std::string_view name) const {
  std::lock_guard<std::mutex> l(values_mutex_);
  const Stored* v = find(where(root, key, name));
  if (!v) return std::nullopt;
  const auto* value = std::get_if<uint32_t>(v);
  if (!value) return std::nullopt;
  return *value;
}

bool SimRegistry::has_value(RegistryRoot root, std::string_view key, std::string_view name) const {
  std::lock_guard<std::mutex> l(values_mutex_);
  return find(where(root, key, name)) != nullptr;
}

}  // namespace vesk::platform
