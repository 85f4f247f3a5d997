# Cross-compiles the program for 64-bit Windows on Debian: clang 14 targeting x86_64-w64-mingw32,
# over the mingw-w64 run time and GCC 12's posix-thread C++ library (the same compiler, warnings
# and precompiled headers as the dev build), linked by lld into programs that import only the
# system's own DLLs. Libraries are found only in the sysroot scripts/setup-windows builds.
#
# VESK_WINDOWS_SYSROOT names that sysroot; left empty, it is the one the set-up built last
# (<cache>/current, the cache being $VESK_WINDOWS_CACHE or ~/.cache/vesk-windows).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(vesk_windows_target x86_64-w64-mingw32)
set(vesk_mingw_root /usr/${vesk_windows_target})
set(vesk_mingw_gcc /usr/lib/gcc/${vesk_windows_target}/12-posix)

if(NOT VESK_WINDOWS_SYSROOT)
  if(DEFINED ENV{VESK_WINDOWS_CACHE} AND NOT "$ENV{VESK_WINDOWS_CACHE}" STREQUAL "")
    set(vesk_windows_cache "$ENV{VESK_WINDOWS_CACHE}")
  else()
    set(vesk_windows_cache "$ENV{HOME}/.cache/vesk-windows")
  endif()
  if(EXISTS "${vesk_windows_cache}/current")
    file(STRINGS "${vesk_windows_cache}/current" VESK_WINDOWS_SYSROOT LIMIT_COUNT 1)
  endif()
endif()
if(NOT VESK_WINDOWS_SYSROOT OR NOT IS_DIRECTORY "${VESK_WINDOWS_SYSROOT}/lib")
  message(FATAL_ERROR "vesk: the Windows libraries are not built (no sysroot \"${VESK_WINDOWS_SYSROOT}\"): "
                      "run scripts/setup-windows")
endif()
if(NOT IS_DIRECTORY "${vesk_mingw_gcc}/include/c++")
  message(FATAL_ERROR "vesk: GCC 12's posix C++ library for mingw-w64 is missing (${vesk_mingw_gcc}): "
                      "run scripts/setup-windows")
endif()
# The try-compile projects read this file again: they get the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VESK_WINDOWS_SYSROOT)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${vesk_windows_target})
set(CMAKE_CXX_COMPILER_TARGET ${vesk_windows_target})
set(CMAKE_RC_COMPILER ${vesk_windows_target}-windres)
set(CMAKE_AR /usr/bin/llvm-ar-14)
set(CMAKE_RANLIB /usr/bin/llvm-ranlib-14)

# clang 14 finds neither the mingw-w64 headers' folder nor GCC's C++ headers by itself (it would
# read /usr/include): both are named here. Thread-local variables are emulated, as GCC does for
# this target, since the C++ library (built by GCC) and the libraries from the sysroot reach
# them that way.
set(vesk_windows_c_flags "--sysroot=${vesk_mingw_root} -femulated-tls")
set(CMAKE_C_FLAGS_INIT "${vesk_windows_c_flags}")
set(CMAKE_CXX_FLAGS_INIT
    "${vesk_windows_c_flags} -nostdinc++ -isystem ${vesk_mingw_gcc}/include/c++ -isystem ${vesk_mingw_gcc}/include/c++/${vesk_windows_target} -isystem ${vesk_mingw_gcc}/include/c++/backward")
# Everything static: the program imports only DLLs every Windows has (no libstdc++, libgcc or
# winpthread DLL beside it).
# The compile flags reach the link line too, where the C++ headers' -nostdinc++ has no use.
set(vesk_windows_link_flags
    "--sysroot=${vesk_mingw_root} -fuse-ld=lld -static -L${vesk_mingw_gcc} -lpthread -Wno-unused-command-line-argument")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${vesk_windows_link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${vesk_windows_link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${vesk_windows_link_flags}")

# Libraries, headers, packages and pkg-config files come from the sysroot alone; programs run at
# build time are this machine's.
set(CMAKE_FIND_ROOT_PATH ${VESK_WINDOWS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${VESK_WINDOWS_SYSROOT}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
# Boost is headers only here, read from the sysroot's link to Debian's.
set(Boost_NO_BOOST_CMAKE ON)
set(Boost_NO_SYSTEM_PATHS ON)
set(Boost_INCLUDE_DIR ${VESK_WINDOWS_SYSROOT}/include)
set(OPENSSL_ROOT_DIR ${VESK_WINDOWS_SYSROOT})
set(OPENSSL_USE_STATIC_LIBS ON)
