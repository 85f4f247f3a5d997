# The Windows installer (target "installer"): NSIS's makensis, Debian's, packs the program and
# the two DLLs beside it into vesk-setup-<version>.exe from cmake/installer.nsi. Without one of
# them the target only says what is missing, so the windows preset still builds.
find_program(VESK_MAKENSIS makensis)
set(vesk_installer_missing "")
if(NOT VESK_MAKENSIS)
  set(vesk_installer_missing "makensis (Debian's nsis, scripts/setup-windows)")
elseif(NOT EXISTS ${CMAKE_BINARY_DIR}/onnxruntime.dll OR NOT EXISTS ${CMAKE_BINARY_DIR}/libwebview.dll)
  set(vesk_installer_missing "onnxruntime.dll or libwebview.dll beside the program")
endif()
if(vesk_installer_missing)
  vesk_optional_missing("${vesk_installer_missing}" "the installer is not built")
  add_custom_target(installer COMMAND ${CMAKE_COMMAND} -E echo
                    "vesk: the installer is not built: ${vesk_installer_missing} is missing")
  return()
endif()

set(VESK_INSTALLER ${CMAKE_BINARY_DIR}/vesk-setup-${PROJECT_VERSION}.exe)
add_custom_command(
  OUTPUT ${VESK_INSTALLER}
  COMMAND ${VESK_MAKENSIS} -V2 -NOCD
          -DPRODUCT=Vesk -DVERSION=${PROJECT_VERSION} -DIDENTIFIER=io.vesk.app.desktop
          -DPROGRAM_DIR=$<TARGET_FILE_DIR:vesk> -DOUT_FILE=${VESK_INSTALLER}
          ${CMAKE_SOURCE_DIR}/cmake/installer.nsi
  DEPENDS vesk ${CMAKE_SOURCE_DIR}/cmake/installer.nsi ${CMAKE_BINARY_DIR}/onnxruntime.dll
          ${CMAKE_BINARY_DIR}/libwebview.dll
  COMMENT "Packing the installer vesk-setup-${PROJECT_VERSION}.exe"
  VERBATIM)
add_custom_target(installer DEPENDS ${VESK_INSTALLER})
