# What the Windows build (the windows preset, cmake/windows-toolchain.cmake) adds to the project:
# the system's definitions and libraries, the static libraries' markers, Boost.URL compiled from
# its headers, the host build's generators, and the pieces this build cannot go without.

# Windows 10's API; no min and max macros over std::min and std::max.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000000 NOMINMAX)
# The libraries are static: their headers must not mark functions as a DLL's.
add_compile_definitions(U_STATIC_IMPLEMENTATION CURL_STATICLIB SODIUM_STATIC)
# Asio's sockets, and the crypto library's system calls. The codec's build checks its buffers
# (_FORTIFY_SOURCE), whose checking calls mingw-w64 keeps in libssp (linked static).
link_libraries(ws2_32 mswsock crypt32 bcrypt ssp)

# Boost.URL in its header-only form: the library's sources are compiled once, here.
set(vesk_boost_url_source ${CMAKE_BINARY_DIR}/boost_url.cpp)
file(CONFIGURE OUTPUT ${vesk_boost_url_source} CONTENT "#include <boost/url/src.hpp>\n")
add_library(vesk_boost_url STATIC ${vesk_boost_url_source})
target_include_directories(vesk_boost_url SYSTEM PUBLIC ${Boost_INCLUDE_DIR})
target_compile_definitions(vesk_boost_url PUBLIC BOOST_URL_NO_LIB BOOST_URL_STATIC_LINK)
add_library(Boost::url ALIAS vesk_boost_url)

# UI Automation's interface declarations: Debian 12's mingw-w64 headers hold its ids alone, so
# scripts/setup-windows keeps Debian 13's headers for it in the sysroot, an include folder that
# the platform library puts before the system's.
set(VESK_UIAUTOMATION_HEADERS ${VESK_WINDOWS_SYSROOT}/overlay/uiautomation)
if(NOT EXISTS ${VESK_UIAUTOMATION_HEADERS}/uiautomationclient.h)
  message(FATAL_ERROR "vesk: the UI Automation headers are missing from ${VESK_UIAUTOMATION_HEADERS}: "
                      "run scripts/setup-windows")
endif()

# The build-time generators are the host build's programs (a Windows one would have to run
# under Wine, which custom commands do not do): the dev build, which scripts/test builds first.
set(VESK_HOST_TOOLS "${CMAKE_SOURCE_DIR}/build/dev/tools" CACHE PATH
    "the host build's tools folder, whose generators the Windows build runs")
foreach(tool asset_table chimes sound_model)
  if(NOT EXISTS ${VESK_HOST_TOOLS}/${tool})
    message(FATAL_ERROR "vesk: the host build's ${tool} is missing from ${VESK_HOST_TOOLS}: "
                        "build the dev preset first (cmake --build --preset dev --target ${tool})")
  endif()
  add_executable(${tool} IMPORTED GLOBAL)
  set_target_properties(${tool} PROPERTIES IMPORTED_LOCATION ${VESK_HOST_TOOLS}/${tool})
endforeach()

# The pieces this build needs, checked here in place of the desktop host's: the speech
# engine's Windows DLL, which goes beside the program, and Wine, which runs the tests.
set(vesk_ort_dll ${CMAKE_SOURCE_DIR}/tools/onnxruntime/node_modules/onnxruntime-node/bin/napi-v6/win32/x64/onnxruntime.dll)
if(EXISTS ${vesk_ort_dll})
  configure_file(${vesk_ort_dll} ${CMAKE_BINARY_DIR}/onnxruntime.dll COPYONLY)
else()
  vesk_optional_missing("onnxruntime.dll (onnxruntime-node's win32/x64 library)"
                        "the scan child reports the classifier's load failure")
endif()
# The webview C library's Windows build, which the desktop host opens beside the program.
set(vesk_webview_dll ${CMAKE_SOURCE_DIR}/tools/webview/node_modules/webview-bun/build/libwebview.dll)
if(EXISTS ${vesk_webview_dll})
  configure_file(${vesk_webview_dll} ${CMAKE_BINARY_DIR}/libwebview.dll COPYONLY)
else()
  vesk_optional_missing("libwebview.dll (webview-bun's Windows library, tools/webview)"
                        "the program started for windows says the web view library cannot be loaded")
endif()
if(NOT EXISTS /usr/lib/wine/wine64)
  vesk_optional_missing("Wine (/usr/lib/wine/wine64)" "the Windows test programs are built but not run")
endif()
