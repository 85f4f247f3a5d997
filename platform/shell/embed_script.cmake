# Writes OUT, a C++ source that defines `const char* const vesk::shell::SYMBOL` as the text of IN
# (a script the host injects into pages), so the script can live in a file of its own.
# cmake -DIN=… -DOUT=… -DSYMBOL=… -P embed_script.cmake
file(READ "${IN}" text)
get_filename_component(name "${IN}" NAME)
string(FIND "${text}" ")JS\"" closing)
if(NOT closing EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw string's closing )JS\" and cannot be embedded")
endif()
file(WRITE "${OUT}.tmp"
     "// Written by the build from ${name}; edit that file.\n"
     "#include \"platform/shell/transport.h\"\n\n"
     "namespace vesk::shell {\n\n"
     "const char* const ${SYMBOL} = R\"JS(${text})JS\";\n\n"
     "}  // namespace vesk::shell\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
