// A registry the test fills: values by root, key and name, as Windows keeps them (key paths
// and value names compare without regard to ASCII letter case). Safe to read from several
// threads while a test changes it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <variant>

#include "platform/system/registry.h"

namespace vesk::platform {

class SimRegistry final : public Registry {
 public:
  // A REG_SZ value, stored as these UTF-16 units (no terminating NUL added).
  void set_text(RegistryRoot root, std::string_view key, std::string_view name, std::string_view utf8);
  void set_text_units(RegistryRoot root, std::string_view key, std::string_view name, std::u16string units);
  void set_dword(RegistryRoot root, std::string_view key, std::string_view name, uint32_t value);
  void remove(RegistryRoot root, std::string_view key, std::string_view name);

  std::optional<std::string> read_text(RegistryRoot root, std::string_view key, std::string_view name) const override;
  std::optional<uint32_t> read_dword(RegistryRoot root, std::string_view key, std::string_view name) const override;
  bool has_value(RegistryRoot root, std::string_view key, std::string_view name) const override;

 private:
  using Where = std::tuple<RegistryRoot, std::string, std::string>;
  using Stored = std::variant<std::u16string, uint32_t>;
  static Where where(RegistryRoot root, std::string_view key, std::string_view name);
  const Stored* find(const Where& w) const;

  mutable std::mutex values_mutex_;
  std::map<Where, Stored> values_;
};

}  // namespace vesk::platform
