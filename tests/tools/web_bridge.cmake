# The headless host's browser mode. Included by tests/tools/CMakeLists.txt:
#   include(${CMAKE_CURRENT_SOURCE_DIR}/web_bridge.cmake)   → library target velmora_web_bridge
# Run with -P it writes the header that carries the two page scripts (bridge.js and the transport).
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${BRIDGE}" bridge)
  file(READ "${TRANSPORT}" transport)
  set(delimiter "velmora_script")
  foreach(text IN ITEMS "${bridge}" "${transport}")
    string(FIND "${text}" ")${delimiter}\"" clash)
    if(NOT clash EQUAL -1)
      message(FATAL_ERROR "a page script contains the raw-string delimiter")
    endif()
  endforeach()
  file(WRITE "${OUTPUT}.tmp"
    "// Generated from platform/shell/bridge.js and tests/tools/web_bridge.transport.js; do not edit.\n"
    "#pragma once\n"
    "namespace velmora::tests::tools {\n"
    "inline constexpr const char* kBridgeScript = R\"${delimiter}(${bridge})${delimiter}\";\n"
    "inline constexpr const char* kTransportScript = R\"${delimiter}(${transport})${delimiter}\";\n"
    "}\n")
  file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.tmp")
  return()
endif()

set(velmora_web_bridge_gen_dir ${CMAKE_CURRENT_BINARY_DIR}/web_bridge_generated)
set(velmora_web_bridge_scripts ${velmora_web_bridge_gen_dir}/web_bridge_scripts.hpp)
add_custom_command(
  OUTPUT ${velmora_web_bridge_scripts}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${velmora_web_bridge_scripts}
          -DBRIDGE=${CMAKE_SOURCE_DIR}/platform/shell/bridge.js
          -DTRANSPORT=${CMAKE_CURRENT_LIST_DIR}/web_bridge.transport.js
          -P ${CMAKE_CURRENT_LIST_DIR}/web_bridge.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/platform/shell/bridge.js ${CMAKE_CURRENT_LIST_DIR}/web_bridge.transport.js
          ${CMAKE_CURRENT_LIST_DIR}/web_bridge.cmake
  COMMENT "Embedding the page bridge scripts for the browser mode"
  VERBATIM)

add_library(velmora_web_bridge STATIC ${CMAKE_CURRENT_LIST_DIR}/web_bridge.cpp ${velmora_web_bridge_scripts})
velmora_warnings(velmora_web_bridge)
target_include_directories(velmora_web_bridge PRIVATE ${velmora_web_bridge_gen_dir})
target_link_libraries(velmora_web_bridge PUBLIC velmora_shell_headless PRIVATE velmora_profiles velmora_async)
