# connect_profile through the headless host (a keyring on a private bus for the password the launch reads).
velmora_test(NAME rdp_commands_test SOURCES rdp_commands_test.cpp
             LIBS velmora_headless_client velmora_profiles velmora_keychain_peer LABELS integration)
target_compile_definitions(rdp_commands_test PRIVATE VELMORA_FAKE_FREERDP="$<TARGET_FILE:velmora_fake_freerdp>")
add_dependencies(rdp_commands_test velmora_fake_freerdp velmora_open_stand_in)
