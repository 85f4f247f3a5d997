#include "src/windows/permission_helper.h"

namespace vesk::windows {

void replace_permission_helper(shell::App&, const std::string&) {}

}  // namespace vesk::windows
