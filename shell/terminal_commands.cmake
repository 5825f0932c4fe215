# The terminal commands through the headless host, run as the ssh test user against a real sshd.
velmora_test(NAME terminal_commands_test SOURCES terminal_commands_test.cpp
             LIBS velmora_headless_client velmora_profiles LABELS integration)
target_compile_definitions(terminal_commands_test PRIVATE
  VELMORA_SSH_TEST_USER_SCRIPT="${CMAKE_SOURCE_DIR}/sessions/terminal/testdata/ssh_test_user.sh")
