# The Debian package and the program unpacked from it (scripts/test.d/70-package.sh builds the package and
# runs these with the label "package"; the test build's program is the control of the test-driver check).
velmora_test(NAME package_e2e_test SOURCES package_e2e_test.cpp
             LIBS velmora_app_harness velmora_keychain_peer LABELS package)
target_compile_definitions(package_e2e_test PRIVATE
  VELMORA_APP_PATH="$<TARGET_FILE:velmora>"
  VELMORA_VERSION="${PROJECT_VERSION}"
  VELMORA_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures")
add_dependencies(package_e2e_test velmora)
