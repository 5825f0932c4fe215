# Run at build time (cmake -P): links the system's FreeRDP 3 SDL client to DEST, where the application's
# FreeRDP search finds it beside the executable. Looked up at build time, so a client installed after the
# configure step is still found. Without a client the build goes on and the search reports it at launch.
find_program(VELMORA_SDL_FREERDP NAMES sdl-freerdp3 sdl-freerdp PATHS /usr/bin NO_CACHE)
if(NOT VELMORA_SDL_FREERDP)
  message(WARNING "sdl-freerdp3 not found (Debian: freerdp3-sdl from bookworm-backports); RDP sessions cannot start")
  return()
endif()
get_filename_component(dest_dir "${DEST}" DIRECTORY)
file(MAKE_DIRECTORY "${dest_dir}")
file(CREATE_LINK "${VELMORA_SDL_FREERDP}" "${DEST}" SYMBOLIC)
