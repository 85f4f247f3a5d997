// The permission sets the program grants: which shell and plugin command each window may
// call, and which addresses the URL opener may open. The application's own commands are open
// to every window and are not listed here. The shell's grant table decides every call from
// these sets and the commands each plugin names.
#pragma once

#include <vector>

#include "platform/shell/permissions.h"

namespace vesk::web {

// The deep link into the outside assistant's desktop application: a new conversation whose
// question is the query value.
inline constexpr const char* kAssistantDeepLink = "didire://chat/new?q=*";

// The built-in sets: every window, and the main window alone.
std::vector<shell::PermissionSet> built_in_capabilities();
// The one set the shell's set-up adds at run time: the updater's default set for `main`.
shell::PermissionSet direct_updater_permission_set();

}  // namespace vesk::web
