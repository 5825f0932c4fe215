# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD      ?= build
BUILD_ASAN ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja

.PHONY: run test setup setup-test build build-asan freerdp-client bench

setup:
	@scripts/setup.sh run

setup-test:
	@scripts/setup.sh test

$(BUILD)/build.ninja:
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

$(BUILD_ASAN)/build.ninja:
	@cmake -S . -B $(BUILD_ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_BENCH=OFF -DVELMORA_APP=OFF >/dev/null

build: $(BUILD)/build.ninja
	@cmake --build $(BUILD) -j $(JOBS)

build-asan: $(BUILD_ASAN)/build.ninja
	@cmake --build $(BUILD_ASAN) -j $(JOBS)

# Places the system's FreeRDP 3 client where the application looks for it.
freerdp-client: build
	@cmake --build $(BUILD) --target freerdp_client_link

run: setup
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "No display: VelmoraRDP needs a desktop session (DISPLAY or WAYLAND_DISPLAY)."; \
	  echo "To run it without one:  Xvfb :99 -screen 0 1600x1000x24 & DISPLAY=:99 make run"; \
	  exit 2; fi
	@$(MAKE) --no-print-directory build
	@exec $(BUILD)/velmora

test: setup-test
	@$(MAKE) --no-print-directory build build-asan
	@scripts/test.sh $(BUILD) $(BUILD_ASAN)

bench: setup-test build
	@scripts/bench.sh $(BUILD)
