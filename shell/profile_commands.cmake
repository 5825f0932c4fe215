# The profile and password commands through the headless host, with gnome-keyring on a private bus.
velmora_test(NAME profile_commands_test SOURCES profile_commands_test.cpp
             LIBS velmora_headless_client velmora_keychain velmora_keychain_peer LABELS integration)
