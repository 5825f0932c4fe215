# The FreeRDP client placed beside the executable as resources/freerdp/MacFreeRDP.app/Contents/MacOS/
# sdl-freerdp: a link to the system's client, made on every build (`make freerdp-client` builds only it).
set(VELMORA_FREERDP_CLIENT ${CMAKE_BINARY_DIR}/resources/freerdp/MacFreeRDP.app/Contents/MacOS/sdl-freerdp)
add_custom_target(freerdp_client_link ALL
  COMMAND ${CMAKE_COMMAND} -DDEST=${VELMORA_FREERDP_CLIENT} -P ${CMAKE_CURRENT_LIST_DIR}/place_client.cmake
  COMMENT "Placing the FreeRDP client"
  VERBATIM)
