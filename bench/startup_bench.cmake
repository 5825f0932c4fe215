# Start-up benchmark: exec to the window mapped and to the page's first command, the application against a
# minimal WebKitGTK window (bench/startup_bench.sh runs it).
pkg_check_modules(VELMORA_BENCH_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
pkg_check_modules(VELMORA_BENCH_X11 REQUIRED IMPORTED_TARGET x11)

add_executable(startup_app_host startup_app_host.cpp)
velmora_warnings(startup_app_host)
target_link_libraries(startup_app_host PRIVATE velmora_shell_core velmora_shell_gtk)

add_executable(startup_minimal startup_minimal.cpp)
velmora_warnings(startup_minimal)
target_link_libraries(startup_minimal PRIVATE velmora_assets velmora_shell_gtk PkgConfig::VELMORA_BENCH_GTK)

add_executable(startup_runner startup_runner.cpp)
velmora_warnings(startup_runner)
target_link_libraries(startup_runner PRIVATE PkgConfig::VELMORA_BENCH_X11)
