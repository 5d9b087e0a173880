# Writes OUTPUT, a C++ source defining `std::string_view NAME()` in namespace NAMESPACE that
# returns the bytes of INPUT, so the binary needs no file at run time.
#   cmake -DINPUT=... -DOUTPUT=... -DNAME=... -DNAMESPACE=... -DHEADER=... -P embed_text.cmake
file(READ ${INPUT} content)
string(FIND "${content}" ")embedded_text\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter")
endif()
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${INPUT} by cmake/embed_text.cmake; do not edit.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace ${NAMESPACE} {\n\n"
  "std::string_view ${NAME}() {\n"
  "  static constexpr char kText[] = R\"embedded_text(${content})embedded_text\";\n"
  "  return {kText, sizeof(kText) - 1};\n"
  "}\n\n"
  "}  // namespace ${NAMESPACE}\n")
# Only a changed text touches the output, so an unchanged document rebuilds nothing.
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
