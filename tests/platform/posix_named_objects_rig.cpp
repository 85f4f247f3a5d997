/*
 * Gives tests the Linux named objects, kept in the given scope folder.
 */
#include "tests/platform/named_objects_rig.h"

namespace vesk::platform::testing {

std::unique_ptr<NamedObjects> named_objects_for_test(const std::filesystem::path& scope) {
  return make_linux_named_objects(scope);
}

}  // namespace vesk::platform::testing
