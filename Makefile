# Set-up commands for a fresh Debian 12 machine; see README.md.
BUILD_DIR ?= build/release
TEST_BUILD_DIR ?= build/sanitize
BENCH_BUILD_DIR ?= build/bench
TSAN_BUILD_DIR ?= build/tsan
DEB_BUILD_DIR ?= build/deb
GENERATOR := -G Ninja
JOBS ?= $(shell nproc)

.PHONY: run test tsan bench format deps test-deps build deb screenshots

deps:
	bash scripts/install-deps

test-deps:
	bash scripts/install-deps --test

build: deps
	cmake -S . -B $(BUILD_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWHISTLE_TESTS=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The area-capture helper is found on PATH beside the program.
run: build
	cd $(BUILD_DIR) && PATH="$(CURDIR)/$(BUILD_DIR)/tools/screencapture:$$PATH" ./src/app/tarnwhistle

test: test-deps
	cmake -S . -B $(TEST_BUILD_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DTARNWHISTLE_SANITIZE=ON
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)
	cd $(TEST_BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The window in its main states (welcome, an answer, the setup screen, a dialog, the light
# palette) as build/screenshots/*.png; the answer is also the README's picture.
SCREENSHOT_DIR := build/screenshots
screenshots: test-deps
	cmake -S . -B $(TEST_BUILD_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DTARNWHISTLE_SANITIZE=ON
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS) --target render_screenshots
	ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=xcb tests/support/with-x11 \
	  $(TEST_BUILD_DIR)/tests/screenshots/render_screenshots $(SCREENSHOT_DIR)
	cp $(SCREENSHOT_DIR)/answer.png docs/screenshot.png

# ThreadSanitizer over the modules that need neither Qt's process nor its thread machinery; see
# docs/decisions/0005-thread-sanitizer-scope.md for what this covers and what it cannot.
TSAN_TESTS := config_tests platform_tests formatting_tests screenshot_bmp_tests \
	screenshot_area_selector_tests
empty :=
space := $(empty) $(empty)
tsan: test-deps
	cmake -S . -B $(TSAN_BUILD_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DTARNWHISTLE_TSAN=ON
	cmake --build $(TSAN_BUILD_DIR) -j $(JOBS) --target $(TSAN_TESTS)
	cd $(TSAN_BUILD_DIR) && \
	  TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp second_deadlock_stack=1 exitcode=66" \
	  ctest --output-on-failure -j $(JOBS) -R '^($(subst $(space),|,$(TSAN_TESTS)))$$'

bench: test-deps
	cmake -S . -B $(BENCH_BUILD_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DTARNWHISTLE_TESTS=OFF -DTARNWHISTLE_BENCH=ON
	cmake --build $(BENCH_BUILD_DIR) -j $(JOBS)
	cd $(BENCH_BUILD_DIR) && ctest --output-on-failure -L bench || true

# The Debian package, built apart from the other trees: installed under /usr, the self-updater off
# (a package's files belong to dpkg, not to the program), checked by lintian and by running the
# unpacked program.
deb: test-deps
	cmake -S . -B $(DEB_BUILD_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWHISTLE_TESTS=OFF \
		-DTARNWHISTLE_SELF_UPDATE=OFF -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build $(DEB_BUILD_DIR) -j $(JOBS)
	cd $(DEB_BUILD_DIR) && rm -f tarnwhistle_*.deb && cpack -G DEB
	bash packaging/check-deb $(DEB_BUILD_DIR)/tarnwhistle_*.deb

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i
