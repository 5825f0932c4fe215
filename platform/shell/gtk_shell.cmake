# The GTK 3 + WebKitGTK shell (included from CMakeLists.txt when the desktop application is built).
pkg_check_modules(VELMORA_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsoup-3.0 gio-unix-2.0 epoxy)

set(_embedded ${CMAKE_CURRENT_BINARY_DIR}/gtk_embedded_scripts)
set(_embed_script ${CMAKE_CURRENT_SOURCE_DIR}/gtk_embed_text.cmake)
foreach(pair "bridge.js:kBridgeScript:gtk_bridge_script.cpp" "gtk_transport.js:kTransportScript:gtk_transport_script.cpp"
        "gtk_key_count.js:kKeyCountScript:gtk_key_count_script.cpp")
  string(REPLACE ":" ";" parts "${pair}")
  list(GET parts 0 input)
  list(GET parts 1 symbol)
  list(GET parts 2 output)
  add_custom_command(
    OUTPUT ${_embedded}/${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_embedded}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/${input} -DOUTPUT=${_embedded}/${output}
            -DSYMBOL=${symbol} -DNAMESPACE=velmora::platform::shell::gtk -P ${_embed_script}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${input} ${_embed_script}
    COMMENT "Embedding ${input}"
    VERBATIM)
  list(APPEND _embedded_sources ${_embedded}/${output})
endforeach()

add_library(velmora_shell_gtk STATIC
  gtk_shell.cpp
  gtk_shell_app.cpp
  gtk_page_window.cpp
  gtk_dead_keys.cpp
  gtk_input_gate.cpp
  gtk_gl_renderer.cpp
  gtk_page_commands.cpp
  gtk_page_reply.cpp
  gtk_app_scheme.cpp
  gtk_dialogs.cpp
  gtk_main_thread.cpp
  ${_embedded_sources})
velmora_warnings(velmora_shell_gtk)
target_link_libraries(velmora_shell_gtk PUBLIC velmora_shell_api PRIVATE PkgConfig::VELMORA_GTK)
if(VELMORA_TEST_DRIVER)
  target_sources(velmora_shell_gtk PRIVATE gtk_test_driver.cpp)
  target_compile_definitions(velmora_shell_gtk PRIVATE VELMORA_TEST_DRIVER=1)
endif()

# The executable is defined later (shell/), so its installation with the desktop entry is added once the
# whole project has been read.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${CMAKE_SOURCE_DIR}/resources/desktop/install.cmake)

velmora_test(NAME gtk_gl_renderer_test SOURCES gtk_gl_renderer_test.cpp LIBS velmora_shell_gtk)
