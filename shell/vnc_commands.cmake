# start_vnc_session through the headless host.
velmora_test(NAME vnc_commands_test SOURCES vnc_commands_test.cpp
             LIBS velmora_headless_client velmora_profiles velmora_sessions_vnc LABELS integration)
