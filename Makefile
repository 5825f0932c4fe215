# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_PACKAGE ?= build-package
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja

.PHONY: run test setup setup-test build build-asan freerdp-client bench package

setup:
	@scripts/setup.sh run

setup-test:
	@scripts/setup.sh test

# The test builds carry the pages' test remote control; a build folder made before that option existed is
# configured again once to turn it on.
TEST_BUILD := -DVELMORA_TEST_DRIVER=ON
test_driver_on = grep -q '^VELMORA_TEST_DRIVER:BOOL=ON' $(1)/CMakeCache.txt || cmake -S . -B $(1) $(TEST_BUILD) >/dev/null

$(BUILD)/build.ninja:
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(TEST_BUILD) >/dev/null

$(BUILD_ASAN)/build.ninja:
	@cmake -S . -B $(BUILD_ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_BENCH=OFF -DVELMORA_APP=OFF $(TEST_BUILD) >/dev/null

# The package's own build: Release, installed under /usr, without the test remote control; only what the
# package holds is built, so installing does not wait for the tests.
$(BUILD_PACKAGE)/build.ninja:
	@cmake -S . -B $(BUILD_PACKAGE) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DVELMORA_TEST_DRIVER=OFF -DVELMORA_BENCH=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null

build: $(BUILD)/build.ninja
	@$(call test_driver_on,$(BUILD))
	@cmake --build $(BUILD) -j $(JOBS)

build-asan: $(BUILD_ASAN)/build.ninja
	@$(call test_driver_on,$(BUILD_ASAN))
	@cmake --build $(BUILD_ASAN) -j $(JOBS)

# velmora_<version>_<arch>.deb in the package build folder.
package: setup $(BUILD_PACKAGE)/build.ninja
	@cmake --build $(BUILD_PACKAGE) -j $(JOBS) --target velmora_package_contents
	@cd $(BUILD_PACKAGE) && cpack -G DEB >cpack.log || { cat cpack.log; exit 1; }
	@ls $(BUILD_PACKAGE)/velmora_*.deb

# Places the system's FreeRDP 3 client where the application looks for it.
freerdp-client: build
	@cmake --build $(BUILD) --target freerdp_client_link

run: setup
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "No display: VelmoraRDP needs a desktop session (DISPLAY or WAYLAND_DISPLAY)."; \
	  echo "To run it without one:  Xvfb :99 -screen 0 1600x1000x24 & DISPLAY=:99 make run"; \
	  exit 2; fi
	@$(MAKE) --no-print-directory build
	@exec $(BUILD)/bin/velmora

test: setup-test
	@$(MAKE) --no-print-directory build build-asan
	@scripts/test.sh $(BUILD) $(BUILD_ASAN)

bench: setup-test build
	@scripts/bench.sh $(BUILD)
