# Installs the application with its desktop entry and icons (the stand-ins are installed by platform/host),
# and describes the Debian package. Included at the end of the top-level directory (see
# platform/shell/gtk_shell.cmake), when the executable target exists.
if(NOT TARGET velmora)
  return()
endif()
install(TARGETS velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT app)

# Installed in /usr/bin (the package), the entry names the program alone and the desktop finds it on PATH;
# elsewhere it names the installed executable by its full path, which is known only at install time (the
# prefix may be given to `cmake --install`).
set(_template ${CMAKE_CURRENT_LIST_DIR}/com.quarnel.velmora.desktop.in)
install(CODE "
  set(VELMORA_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/velmora\")
  if(VELMORA_EXECUTABLE STREQUAL \"/usr/bin/velmora\")
    set(VELMORA_EXECUTABLE velmora)
  endif()
  configure_file(\"${_template}\" \"${CMAKE_BINARY_DIR}/desktop/com.quarnel.velmora.desktop\" @ONLY)
" COMPONENT app)
install(FILES ${CMAKE_BINARY_DIR}/desktop/com.quarnel.velmora.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT app)

set(_icons ${CMAKE_SOURCE_DIR}/shell/icons)
foreach(pair "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256")
  string(REPLACE ":" ";" parts "${pair}")
  list(GET parts 0 file)
  list(GET parts 1 size)
  install(FILES ${_icons}/${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME com.quarnel.velmora.png COMPONENT app)
endforeach()

include(${CMAKE_SOURCE_DIR}/resources/debian/package.cmake)
