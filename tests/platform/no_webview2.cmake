# The Windows program started for windows where no WebView2 runtime is installed (a fresh Wine
# prefix has none): it ends with 101 and one line that names the runtime.
# cmake -DWINE_RUN=… -DBUILD=… -DPROGRAM=… -DDATA=… -P no_webview2.cmake
file(MAKE_DIRECTORY ${DATA})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env VESK_DATA_DIR=Z:${DATA} ${WINE_RUN} ${BUILD} ${PROGRAM}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 120)
set(expected "vesk: the Microsoft Edge WebView2 runtime is not installed; --headless starts without windows\n")
if(NOT status EQUAL 101)
  message(FATAL_ERROR "the program ended with ${status}, not 101; it said:\n${err}${out}")
endif()
if(NOT err STREQUAL expected)
  message(FATAL_ERROR "the program said:\n${err}\ninstead of:\n${expected}")
endif()
