# The terminal output path against a raw drain of the same pseudo-terminal.
velmora_bench(NAME terminal_pump_bench SOURCES terminal_pump_bench.cpp LIBS velmora_sessions_terminal)
target_compile_definitions(terminal_pump_bench PRIVATE VELMORA_FLOOD_PROGRAM="$<TARGET_FILE:velmora_terminal_flood>")
add_dependencies(terminal_pump_bench velmora_terminal_flood)
