# Terminal output through the headless shell's bounded delivery, from a real pseudo-terminal.
velmora_test(NAME terminal_delivery_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/terminal_delivery_test.cpp
  LIBS velmora_sessions_terminal velmora_shell_headless
  LABELS e2e)
target_compile_definitions(terminal_delivery_test PRIVATE VELMORA_FLOOD_PROGRAM="$<TARGET_FILE:velmora_terminal_flood>")
add_dependencies(terminal_delivery_test velmora_terminal_flood)
