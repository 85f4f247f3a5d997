/*
 * Lets callers query a registry without checking whether the ports carry one.
 */
#include "capture/ports.h"

namespace vesk::capture {
namespace {

// Answers each query as if the value were absent.
class NoRegistry final : public platform::Registry {
 public:
  std::optional<std::string> read_text(platform::RegistryRoot, std::string_view, std::string_view) const override {
    return std::nullopt;
  }
  std::optional<uint32_t> read_dword(platform::RegistryRoot, std::string_view, std::string_view) const override {
    return std::nullopt;
  }
  bool has_value(platform::RegistryRoot, std::string_view, std::string_view) const override { return false; }
};

}  // namespace

const platform::Registry& registry_of(const CapturePorts& ports) {
  // Static, so the returned reference stays valid after the call; a registry from the ports lives
  // only as long as its owners keep it.
  static const NoRegistry none;
  return ports.registry ? *ports.registry : none;
}

}  // namespace vesk::capture
