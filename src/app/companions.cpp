/*
 * Supplies an empty body: the call returns without changing anything.
 */
#include "src/app/companions.h"

namespace vesk::app {

void replace_permission_helper(shell::App&, const std::string&) {}

}  // namespace vesk::app
