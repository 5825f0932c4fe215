# cmake -DINPUT=<text file> -DOUTPUT=<source> -DSYMBOL=<name> -DNAMESPACE=<ns> -P gtk_embed_text.cmake
# Writes a C++ source that defines `extern const char* const SYMBOL` holding the file's text.
file(READ "${INPUT}" text)
set(delimiter "velmora_embedded")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "namespace ${NAMESPACE} {\n"
  "extern const char* const ${SYMBOL};\n"
  "const char* const ${SYMBOL} = R\"${delimiter}(${text})${delimiter}\";\n"
  "}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
