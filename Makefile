# Convenience wrapper around CMake and CTest.
#   make demo   installs the packages, builds the command-line host, writes a
#               sample TIFF stack, converts it into a project, describes it
#               and draws it off-screen into a PNG picture
#   make test   installs the packages, builds everything and runs every test
#   make build  builds without running tests
#   make bench  installs the benchmark's packages too (VTK, Xvfb), builds
#               and runs the render benchmark against VTK; its pictures go
#               to build/render-bench-pictures
#   make bench-conversion
#               installs the conversion benchmark's Python peer (tifffile,
#               dask, zarr), builds and runs the conversion benchmark
#   make bench-autocount
#               builds and runs the automatic counting benchmark (software
#               renderer, off-screen)
#   make bench-measuring
#               builds and runs the measurements' frame benchmark (label
#               textures under the software renderer)
#   make bench-startup
#               builds the command-line host and times its start-up (info,
#               the start of convert) beside a bare process start
#   make bench-python
#               builds the scripting module and runs the numpy conversion
#               and flat-call benchmark with Debian's Python
#   make bench-tablet
#               builds and runs the tablet whiteboard's frame benchmark
#               (software renderer, off-screen)
#   make bench-room
#               builds and runs the room's benchmark (Update with the TV
#               text, the room model and the instanced chairs beside plain
#               draws; software renderer, off-screen)
#   make bench-volmenu
#               builds and runs the volume action menu's benchmark (drag
#               events, rebuilds and the per-frame update with 12 option
#               boxes, software renderer, off-screen)
#   make bench-image-render
#               builds and runs the image render's and the studio camera
#               feed's benchmark (200 panels, an 870 x 546 frame; software
#               renderer, off-screen)
#   make bench-podium
#               builds and runs the podium's update and draw benchmark
#               (software renderer, off-screen)
#   make bench-toolchain
#               builds and runs the tool chain's frame benchmark (software
#               renderer, off-screen)
#   make bench-keyframe-tool
#               builds and runs the key-frame tool menu's benchmark (200 key
#               frames, the time advancing every frame; software renderer,
#               off-screen)
#   make bench-point-set
#               builds and runs the point-set alignment's benchmark (beside a
#               plain Kabsch) and its drawing of 99 pairs (software renderer,
#               off-screen)
#   make bench-narrator-list
#               builds and runs the narrator tool list's benchmark (200
#               narrations of 5 MB, 20 presentations; software renderer,
#               off-screen)
#   make bench-drawing-tool
#               builds and runs the drawing tool's update benchmark (a stroke
#               of 5,000 points being drawn, the eraser over 200 strokes of
#               500 points; software renderer, off-screen)
#   make bench-camera-tool
#               builds and runs the camera tool's photo benchmark (capture
#               pass, texture upload, Show on TV; software renderer,
#               off-screen)
#   make bench-registration
#               builds and runs the image registration benchmark (elastix
#               on 128^3 volumes: time per registration, correlation before
#               and after)
#   make bench-tfmenu
#               builds and runs the transfer-function editor's drag-event
#               benchmark (software renderer, off-screen)
#   make bench-avatar
#               builds and runs the avatars' benchmark (loads: repeated, a
#               session's users and first loads in fresh processes, beside
#               tinygltf's parse plus a plain upload; 31 avatars drawn per
#               eye; software renderer, off-screen)
#   make sanitize  builds with AddressSanitizer and UndefinedBehaviorSanitizer
#               (in $(SANITIZE_DIR)) and runs the tests there
#   make tsan   builds the threaded suites with ThreadSanitizer (in
#               $(TSAN_DIR)) and runs them there
#   make fuzz   builds the libFuzzer targets with clang (in $(FUZZ_DIR)); ITK
#               does not build with clang, so they leave image registration out
#   make fuzz-run  runs every libFuzzer target for FUZZ_SECONDS (600) each,
#               FUZZ_PARALLEL (nproc) at a time, and prints each target's
#               executions and findings (scripts/run-fuzz.sh); an input taking
#               longer than FUZZ_TIMEOUT (30) seconds is a finding
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
DEMO_DIR ?= $(BUILD_DIR)/demo
SANITIZE_DIR ?= build-sanitize
TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
FUZZ_CC ?= clang-14
FUZZ_CXX ?= clang++-14
FUZZ_SECONDS ?= 600
FUZZ_PARALLEL ?= $(JOBS)
FUZZ_TIMEOUT ?= 30

# Under the sanitizers every test runs in a process of its own
# (LUMIVOX_TESTS_PER_PROCESS), so that the exclusions below can name a single
# test. The crash handler's death tests raise the signals the
# sanitizers catch first, and the private-bytes test measures memory that the
# sanitizers' shadow and quarantine inflate. Leaks are checked in every
# suite, the GL ones and the command line's drawing runs included: what Mesa
# keeps for the process is suppressed by its libraries' names. Only the
# library tests that unload libLumivox.so run without: what Mesa, LevelDB,
# OpenMP's runtime and pixman keep for the process is unreachable once they
# are unloaded with it, and no suppression can name a library that is no
# longer mapped (our own such objects are marked with SB::KeptForever); and
# so does the LabVIEW host in Python, an interpreter built without the
# sanitizers, whose own objects kept for the process would be reported.
SANITIZE_EXCLUDE ?= CrashDumpDeathTest|SystemInfoTest.PrivateBytesFollowTouchedAllocations
SANITIZE_UNLOADED ?= LibraryLoadTest\.|LabViewHost.Python
# Reports from third-party code are suppressed by the files in scripts/, one
# line per report naming its library or routine; each group of tests runs
# even when an earlier one failed, and the target fails when any did.
SANITIZE_ENV = UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$(CURDIR)/scripts/ubsan-suppressions.txt \
	LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan-suppressions.txt:print_suppressions=0
SANITIZE_CTEST = ctest --output-on-failure -j $(JOBS) --timeout 1200
# The leak check does not follow the dynamic TLS blocks of libraries loaded
# with dlopen (intercept_tls_get_addr=0): after GL tests, whose drivers are
# loaded that way, the runtime's record of those blocks held ranges that its
# tracer then faulted on ("Tracer caught signal 11"), failing a passing test.
# Our code and every library linked at start keep their TLS in the static
# blocks, which are still scanned.
SANITIZE_LEAK_OPTIONS = detect_leaks=1:intercept_tls_get_addr=0

# ThreadSanitizer runs the suites whose classes hand work between threads:
# the task manager and its pools (foundation), the request pool and the
# transfers of the online services, and the card manager (libraries), whose
# saves run on the task pool. No GL suite runs there (Mesa's threads are not
# instrumented); what uninstrumented libraries do is suppressed by the file in
# scripts/, one line per library. Every test runs in a process of its own,
# and the crash handler's death tests and the private-bytes test are left out,
# as under the other sanitizers.
TSAN_TARGETS ?= foundation_tests online_tests libraries_tests dvid_tests
TSAN_LABELS ?= foundation|online|libraries|dvid
TSAN_EXCLUDE ?= $(SANITIZE_EXCLUDE)
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/scripts/tsan-suppressions.txt

# ccache keys on paths relative to the checkout, so a clone in another folder
# reuses the same cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_MAXSIZE ?= 5G

.PHONY: all deps configure build test bench bench-room bench-autocount bench-conversion bench-measuring bench-python bench-registration bench-tablet bench-tfmenu bench-toolchain bench-keyframe-tool bench-point-set bench-narrator-list bench-camera-tool bench-volmenu bench-image-render bench-podium demo clean sanitize tsan fuzz fuzz-run

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Ends with the time the build (packages and configuration included) and the
# tests took, so that a change that makes either slower is seen where it is
# run, then with the tests that skipped (a check a machine could not make is
# not a pass). The status is that of the build or of the tests.
test:
	@start=$$(date +%s); \
	$(MAKE) --no-print-directory build || exit $$?; \
	built=$$(date +%s); \
	( cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600 ); status=$$?; \
	done=$$(date +%s); \
	echo "Elapsed: build $$((built - start)) s, tests $$((done - built)) s, $$((done - start)) s in all ($(JOBS) jobs)"; \
	bash scripts/list-skipped-tests.sh $(BUILD_DIR); \
	exit $$status

bench: configure
	bash scripts/install-deps.sh bench
	cmake --build $(BUILD_DIR) -j $(JOBS) --target render_bench
	cd $(BUILD_DIR) && ./bench/render_bench --pictures render-bench-pictures

bench-conversion: configure
	bash scripts/install-deps.sh conversion-bench
	cmake --build $(BUILD_DIR) -j $(JOBS) --target conversion_bench
	$(BUILD_DIR)/bench/conversion_bench

bench-autocount: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target auto_count_bench
	$(BUILD_DIR)/bench/auto_count_bench

bench-measuring: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target measuring_bench
	$(BUILD_DIR)/bench/measuring_bench

bench-registration: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target registration_bench
	$(BUILD_DIR)/bench/registration_bench

bench-tablet: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target tablet_bench
	$(BUILD_DIR)/bench/tablet_bench

bench-image-render: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target image_render_bench
	$(BUILD_DIR)/bench/image_render_bench

bench-podium: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target podium_bench
	$(BUILD_DIR)/bench/podium_bench

bench-room: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target room_bench
	$(BUILD_DIR)/bench/room_bench

bench-volmenu: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target volume_menu_bench
	$(BUILD_DIR)/bench/volume_menu_bench

bench-tfmenu: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target transfer_function_menu_bench
	$(BUILD_DIR)/bench/transfer_function_menu_bench

bench-toolchain: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target toolchain_bench
	$(BUILD_DIR)/bench/toolchain_bench

bench-keyframe-tool: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target keyframe_tool_bench
	$(BUILD_DIR)/bench/keyframe_tool_bench

bench-point-set: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target point_set_bench
	$(BUILD_DIR)/bench/point_set_bench

bench-narrator-list: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target narrator_list_bench
	$(BUILD_DIR)/bench/narrator_list_bench

.PHONY: bench-drawing-tool
bench-drawing-tool: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target drawing_tool_bench
	$(BUILD_DIR)/bench/drawing_tool_bench

bench-camera-tool: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target camera_tool_bench
	$(BUILD_DIR)/bench/camera_tool_bench

.PHONY: bench-startup
bench-startup: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target lumivox make_sample_stack
	/usr/bin/python3 bench/startup_bench.py $(BUILD_DIR)/apps/lumivox $(BUILD_DIR)/apps/make_sample_stack

bench-python: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target _quorvel
	PYTHONPATH=$(BUILD_DIR)/src/python /usr/bin/python3 bench/python_bench.py $(BUILD_DIR)/src/libLumivox.so

.PHONY: bench-avatar
bench-avatar: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target avatar_bench
	$(BUILD_DIR)/bench/avatar_bench

# A phantom of 512 x 512 x 288 16-bit voxels is just over one block's worth,
# so the project gets a second resolution level. Each run starts afresh:
# lumivox never replaces an existing project.
demo: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target lumivox make_sample_stack
	$(BUILD_DIR)/apps/make_sample_stack $(DEMO_DIR)/sample.tif --size 512x512x288
	rm -rf $(DEMO_DIR)/projects/sample
	$(BUILD_DIR)/apps/lumivox convert $(DEMO_DIR)/sample.tif $(DEMO_DIR)/projects
	$(BUILD_DIR)/apps/lumivox info $(DEMO_DIR)/projects/sample
	$(BUILD_DIR)/apps/lumivox render $(DEMO_DIR)/projects/sample --out $(DEMO_DIR)/sample.png

sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DLUMIVOX_SANITIZE=ON \
		-DLUMIVOX_BUILD_BENCHMARKS=OFF -DLUMIVOX_TESTS_PER_PROCESS=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && failed=""; \
	$(SANITIZE_ENV) ASAN_OPTIONS=$(SANITIZE_LEAK_OPTIONS) \
		$(SANITIZE_CTEST) -E '$(SANITIZE_EXCLUDE)|$(SANITIZE_UNLOADED)' || failed="$$failed leak-checked"; \
	$(SANITIZE_ENV) ASAN_OPTIONS=detect_leaks=0 \
		$(SANITIZE_CTEST) -R '$(SANITIZE_UNLOADED)' -E '$(SANITIZE_EXCLUDE)' || failed="$$failed unloaded"; \
	if [ -n "$$failed" ]; then echo "sanitizer test groups that failed:$$failed"; exit 1; fi; \
	echo "every sanitizer test group passed"

tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DLUMIVOX_TSAN=ON \
		-DLUMIVOX_BUILD_BENCHMARKS=OFF -DLUMIVOX_TESTS_PER_PROCESS=ON
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TARGETS)
	cd $(TSAN_DIR) && $(TSAN_ENV) ctest --output-on-failure -j $(JOBS) --timeout 1200 \
		-L '$(TSAN_LABELS)' -E '$(TSAN_EXCLUDE)'

fuzz:
	bash scripts/install-deps.sh fuzz
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DCMAKE_C_COMPILER=$(FUZZ_CC) \
		-DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DLUMIVOX_FUZZ=ON -DLUMIVOX_BUILD_TESTS=OFF \
		-DLUMIVOX_BUILD_BENCHMARKS=OFF -DLUMIVOX_REGISTRATION_ITK=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS)

fuzz-run: fuzz
	FUZZ_TIMEOUT=$(FUZZ_TIMEOUT) bash scripts/run-fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_PARALLEL)

clean:
	rm -rf $(BUILD_DIR)
