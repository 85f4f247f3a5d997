// The program's version: the project's own number (CMakeLists.txt), handed in by the build so
// the program, its installer and the feed path it asks never disagree. It is a file of its own
// so that the Windows build can link a second program at the next version, for the update
// road under Wine, without compiling anything else twice.
#include "web/config/config.h"

#if !defined(VESK_VERSION_MAJOR) || !defined(VESK_VERSION_MINOR) || !defined(VESK_VERSION_PATCH)
#error "VESK_VERSION_MAJOR, _MINOR and _PATCH are build settings (web/CMakeLists.txt)"
#endif

namespace vesk::web {

Version built_in_version() { return {VESK_VERSION_MAJOR, VESK_VERSION_MINOR, VESK_VERSION_PATCH}; }

}  // namespace vesk::web
