# The desktop application under Xvfb and a private session bus (normal build only: GTK and WebKit are not
# run under the sanitizers).
pkg_check_modules(VELMORA_E2E_X11 REQUIRED IMPORTED_TARGET x11)

add_executable(velmora-e2e-host app_e2e_host.cpp)
velmora_warnings(velmora-e2e-host)
target_link_libraries(velmora-e2e-host PRIVATE velmora_shell_core velmora_shell_gtk)

add_library(velmora_app_harness STATIC app_harness.cpp)
velmora_warnings(velmora_app_harness)
target_link_libraries(velmora_app_harness PUBLIC velmora_common PRIVATE PkgConfig::VELMORA_E2E_X11)

velmora_test(NAME app_e2e_test SOURCES app_e2e_test.cpp LIBS velmora_app_harness velmora_shell_api LABELS e2e)
target_compile_definitions(app_e2e_test PRIVATE
  VELMORA_APP_PATH="$<TARGET_FILE:velmora>"
  VELMORA_E2E_HOST_PATH="$<TARGET_FILE:velmora-e2e-host>"
  VELMORA_ARTIFACTS_DIR="${CMAKE_SOURCE_DIR}/artifacts"
  VELMORA_BUILD_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(app_e2e_test velmora velmora-e2e-host)

velmora_test(NAME app_lifecycle_test SERIAL SOURCES app_lifecycle_test.cpp LIBS velmora_app_harness LABELS e2e)
target_compile_definitions(app_lifecycle_test PRIVATE
  VELMORA_APP_PATH="$<TARGET_FILE:velmora>"
  VELMORA_E2E_HOST_PATH="$<TARGET_FILE:velmora-e2e-host>"
  VELMORA_FAKE_FREERDP="$<TARGET_FILE:velmora_fake_freerdp>")
add_dependencies(app_lifecycle_test velmora velmora-e2e-host velmora_fake_freerdp)
