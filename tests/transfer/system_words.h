// The system's own words for the refusals the transfer tests provoke, where the two systems
// refuse a call differently: Windows will neither open nor delete nor replace a folder as a
// file, and calls that access denied.
#pragma once

#include <string>

#include "common/file.h"

namespace vesk::testing {

// The message for a file that is not there.
inline std::string missing_words() { return system_message(not_found_code()); }

// The failure for a folder used where a file should be (opened, deleted or renamed over).
inline FileError folder_as_file_error() {
#ifdef _WIN32
  return system_error(access_denied_code());
#else
  return is_a_folder_error();
#endif
}

}  // namespace vesk::testing
