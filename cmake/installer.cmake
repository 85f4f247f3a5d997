# The Windows installer (target "installer"): NSIS's makensis, Debian's, packs the program and
# the two DLLs beside it into vesk-setup-<version>.exe from cmake/installer.nsi. Without one of
# them the target only says what is missing, so the windows preset still builds.
#
# Target "installer_next" is the update road's newer release: the same program linked again at
# the next patch number (only version.cpp and main.cpp are compiled for it), packed quickly into
# next/vesk-setup-<next>.exe, which the road under Wine offers through its feed and installs.
find_program(VESK_MAKENSIS makensis)
set(vesk_installer_missing "")
if(NOT VESK_MAKENSIS)
  set(vesk_installer_missing "makensis (Debian's nsis, scripts/setup-windows)")
elseif(NOT EXISTS ${CMAKE_BINARY_DIR}/onnxruntime.dll OR NOT EXISTS ${CMAKE_BINARY_DIR}/libwebview.dll)
  set(vesk_installer_missing "onnxruntime.dll or libwebview.dll beside the program")
endif()
if(vesk_installer_missing)
  vesk_optional_missing("${vesk_installer_missing}" "the installer is not built")
  foreach(target installer installer_next)
    add_custom_target(${target} COMMAND ${CMAKE_COMMAND} -E echo
                      "vesk: the installer is not built: ${vesk_installer_missing} is missing")
  endforeach()
  return()
endif()

# vesk_installer(target program version out [compressor]): packs `program` and the two DLLs.
function(vesk_installer target program version out)
  set(options -DPRODUCT=Vesk -DVERSION=${version} -DIDENTIFIER=io.vesk.app.desktop
              -DPROGRAM_DIR=$<TARGET_FILE_DIR:${program}> -DLIBRARY_DIR=${CMAKE_BINARY_DIR} -DOUT_FILE=${out})
  if(ARGN)
    list(APPEND options "-DCOMPRESSOR=${ARGN}")
  endif()
  get_filename_component(name ${out} NAME)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${VESK_MAKENSIS} -V2 -NOCD ${options} ${CMAKE_SOURCE_DIR}/cmake/installer.nsi
    DEPENDS ${program} ${CMAKE_SOURCE_DIR}/cmake/installer.nsi ${CMAKE_BINARY_DIR}/onnxruntime.dll
            ${CMAKE_BINARY_DIR}/libwebview.dll
    COMMENT "Packing the installer ${name}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${out})
endfunction()

vesk_installer(installer vesk ${PROJECT_VERSION} ${CMAKE_BINARY_DIR}/vesk-setup-${PROJECT_VERSION}.exe)

# Its own version.cpp object comes first, so the linker never takes the library's.
add_executable(vesk_next ${CMAKE_SOURCE_DIR}/src/main.cpp ${CMAKE_SOURCE_DIR}/web/config/version.cpp)
target_link_libraries(vesk_next PRIVATE vesk_app)
target_compile_definitions(vesk_next PRIVATE VESK_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
                                             VESK_VERSION_MINOR=${PROJECT_VERSION_MINOR}
                                             VESK_VERSION_PATCH=${VESK_NEXT_PATCH})
set_target_properties(vesk_next PROPERTIES OUTPUT_NAME vesk RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/next)
vesk_installer(installer_next vesk_next ${VESK_NEXT_VERSION}
               ${CMAKE_BINARY_DIR}/next/vesk-setup-${VESK_NEXT_VERSION}.exe zlib)
