# What the programs the application starts inherit: the RDP client, the host programs and ssh, started
# while a VNC bridge relays over real sockets; and the reaping of a client left alone after a failed write.
velmora_test(NAME child_descriptors_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/child_descriptors_test.cpp
  LIBS velmora_sessions_rdp velmora_sessions_vnc velmora_sessions_terminal velmora_keychain_fake
  LABELS integration)
target_compile_definitions(child_descriptors_test PRIVATE
  VELMORA_FAKE_FREERDP="$<TARGET_FILE:velmora_fake_freerdp>"
  VELMORA_DESCRIPTOR_RECORDER="$<TARGET_FILE:velmora_descriptor_recorder>")
add_dependencies(child_descriptors_test velmora_fake_freerdp velmora_descriptor_recorder)
