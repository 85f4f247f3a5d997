// This system's named objects for the contract table, apart from every other test's: here a
// scope folder of the test's own; on Windows the session's own namespace, where the names the
// table uses carry this process's id.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/system/named_objects.h"

namespace vesk::platform::testing {

std::unique_ptr<NamedObjects> named_objects_for_test(const std::filesystem::path& scope);

}  // namespace vesk::platform::testing
