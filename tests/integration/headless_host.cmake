# The shell's behaviour through the headless host: deep links, the pending link, the window commands,
# re-open, the shell's page-command permissions and the end of the process.
velmora_test(NAME headless_host_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/headless_host_test.cpp
  LIBS velmora_headless_client velmora_shell_core
  LABELS integration)
