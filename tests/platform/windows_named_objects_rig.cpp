/*
 * Tests get the system's real named objects here, and the path argument is ignored.
 */
#include "tests/platform/named_objects_rig.h"

namespace vesk::platform::testing {

std::unique_ptr<NamedObjects> named_objects_for_test(const std::filesystem::path&) {
  return make_system_named_objects("", std::nullopt);
}

}  // namespace vesk::platform::testing
