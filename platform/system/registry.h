// The registry, as far as the program reads it: single values by root, key path and value
// name. Every string read goes through a buffer of 128 bytes (64 UTF-16 units, the
// terminating NUL included); a value that does not fit reads as absent, exactly as the
// reads the program relies on do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::platform {

enum class RegistryRoot { classes_root, current_user, local_machine };

// UTF-16 units of the string buffer, the terminating NUL included.
inline constexpr size_t kRegistryTextUnits = 64;

class Registry {
 public:
  virtual ~Registry() = default;
  // A string value (REG_SZ) as UTF-8 with trailing NULs dropped. Absent when the key or the
  // value is missing or unreadable, when the value has another type, or when it does not fit
  // the buffer.
  virtual std::optional<std::string> read_text(RegistryRoot root, std::string_view key,
                                               std::string_view name) const = 0;
  // A DWORD value; absent when missing, unreadable or of another type.
  virtual std::optional<uint32_t> read_dword(RegistryRoot root, std::string_view key, std::string_view name) const = 0;
  // Whether the key opens for reading and holds a value of that name, of any type.
  virtual bool has_value(RegistryRoot root, std::string_view key, std::string_view name) const = 0;
};

// This system's registry: on Windows the system's own (RegGetValueW for the reads, RegOpenKeyExW
// and RegQueryValueExW for the existence question); here, where there is none, one in which
// nothing is stored.
std::unique_ptr<Registry> make_system_registry();

// What a string read answers for the stored units of a REG_SZ value: absent when they and a
// terminating NUL (unless they end in one) take more than the buffer; else the text decoded
// (an unpaired surrogate becomes U+FFFD) with trailing NULs dropped.
std::optional<std::string> registry_text(std::u16string_view stored);

// UTF-8 to UTF-16 for key paths, value names and stored text (invalid bytes become U+FFFD).
std::u16string to_utf16(std::string_view utf8);

}  // namespace vesk::platform
