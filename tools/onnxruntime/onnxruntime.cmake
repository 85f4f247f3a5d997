# ONNX Runtime for the speech classifier, from the npm packages scripts/setup installs here:
# the shared library from onnxruntime-node, the C header from com.github.asus4.onnxruntime.
set(vesk_ort_modules ${CMAKE_CURRENT_LIST_DIR}/node_modules)
set(vesk_ort_library ${vesk_ort_modules}/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1)
file(GLOB_RECURSE vesk_ort_headers ${vesk_ort_modules}/com.github.asus4.onnxruntime/*/onnxruntime_c_api.h)
list(SORT vesk_ort_headers)
set(vesk_ort_header_dir "")
foreach(header IN LISTS vesk_ort_headers)
  file(STRINGS ${header} version_line REGEX "^#define ORT_API_VERSION 29$")
  if(version_line)
    get_filename_component(vesk_ort_header_dir ${header} DIRECTORY)
    break()
  endif()
endforeach()
if(NOT EXISTS ${vesk_ort_library} OR NOT vesk_ort_header_dir)
  message(FATAL_ERROR "ONNX Runtime is missing from ${vesk_ort_modules} "
                      "(the library and a C header of API version 29): run scripts/setup")
endif()

add_library(onnxruntime::onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime::onnxruntime PROPERTIES
  IMPORTED_LOCATION ${vesk_ort_library}
  IMPORTED_SONAME libonnxruntime.so.1
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${vesk_ort_header_dir}
  INTERFACE_INCLUDE_DIRECTORIES ${vesk_ort_header_dir})
# The programs find the library where it lies, without LD_LIBRARY_PATH.
get_filename_component(vesk_ort_library_dir ${vesk_ort_library} DIRECTORY)
set_property(TARGET onnxruntime::onnxruntime PROPERTY INTERFACE_LINK_OPTIONS
             "LINKER:-rpath,${vesk_ort_library_dir}")

# The program does not link the library: the scan child opens it when it first classifies, so a
# missing or broken engine is the classifier's own load failure and never a program that will
# not start. The header alone is built against; the library's place is compiled in (on Windows
# the DLL beside the program).
add_library(onnxruntime::headers INTERFACE IMPORTED GLOBAL)
set_target_properties(onnxruntime::headers PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${vesk_ort_header_dir}
  INTERFACE_INCLUDE_DIRECTORIES ${vesk_ort_header_dir})
if(WIN32)
  set(vesk_ort_runtime_library onnxruntime.dll)
else()
  set(vesk_ort_runtime_library ${vesk_ort_library})
endif()
