// Whether this system keeps the POSIX modes the program sets (0600 files, 0700 folders). On
// Windows none is set: the user's profile's access list keeps the files private, and the tests
// look at no mode there.
#pragma once

namespace vesk::testing {

#ifdef _WIN32
inline constexpr bool kModesKept = false;
#else
inline constexpr bool kModesKept = true;
#endif

}  // namespace vesk::testing
