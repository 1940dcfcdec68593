# The front door: `make run` starts kiv in a demo door directory as the
# built-in test user; `make check` runs the quick unit tests; `make test`
# builds everything and runs every test; `make fuzz` runs the fuzz targets.
# `make install` (PREFIX, DESTDIR) installs kiv; `make deb` builds its Debian
# package from debian/.
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DKIV_WERROR=ON

# Debian packages. Building the programs (make install) needs only
# BUILD_PACKAGES; make deb adds the Debian tools (debhelper, and dpkg-dev,
# whose dpkg-shlibdeps finds the package's dependencies). Everything else is
# for the tests: GoogleTest and GoogleMock, clang (the second compiler of
# make test), python3-pyte (the terminal emulator the end-to-end tests read
# the screen through), lrzsz and the npm libraries zmodem.js, zmodem-ts and
# zmodem2 (on node, installed by npm) as the Zmodem peers, the telnet clients
# callers use (inetutils' telnet, netkit's as telnet-ssl, PuTTY's plink) in
# tmux, the terminal programs with a Zmodem of their own (minicom, zssh's
# ztelnet), and lintian, man and systemd's socket activation for the
# package's tests.
BUILD_PACKAGES := cmake g++ make pkgconf libncurses-dev libseccomp-dev
DEB_PACKAGES := dpkg-dev debhelper
TEST_PACKAGES := libgtest-dev libgmock-dev clang python3 python3-pyte lrzsz telnet \
  telnet-ssl putty-tools minicom zssh tmux lintian man-db groff-base systemd

.PHONY: all build run check test deps deps-build deps-deb clean demo bench fuzz fuzz-build \
  install deb

all: build

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DKIV_TESTS=ON
	cmake --build $(BUILD) -j$(JOBS)

# The demo door is laid out once; later runs keep its callers and settings.
demo: build
	test -e $(BUILD)/demo/kiv.dat || scripts/kiv-newdoor $(BUILD)/demo

run: demo
	cd $(BUILD)/demo && ../kiv /F

# A build folder made here builds the programs only, so that no test tool is
# needed; one that make build set up keeps its tests.
install: deps-build
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DKIV_TESTS=OFF)
	cmake --build $(BUILD) -j$(JOBS)
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)

# dpkg-buildpackage on debian/, from a copy of the tree in
# $(BUILD)/kiv-<version>: $(BUILD)/kiv_<version>_<arch>.deb, its -dbgsym
# package, and the source package kiv_<version>.dsc with its .tar.xz.
deb: deps-deb
	packaging/build-deb $(BUILD)

# As root, installs whatever package of the list is missing (a fresh machine
# or CI); otherwise names them.
define install_missing
	@missing=""; for p in $(1); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	$(2) \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else echo "missing packages (install as root):$$missing"; fi; \
	fi
endef

# npm is looked for as a command: a node installed from elsewhere brings its own.
deps:
	$(call install_missing,$(BUILD_PACKAGES) $(DEB_PACKAGES) $(TEST_PACKAGES),\
	  command -v npm >/dev/null 2>&1 || missing="$$missing nodejs npm";)

deps-build:
	$(call install_missing,$(BUILD_PACKAGES))

deps-deb:
	$(call install_missing,$(BUILD_PACKAGES) $(DEB_PACKAGES))

# The unit tests only, without the slow ones: a few seconds, for while you work.
check: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) -L unit -LE slow

# Every test, then every test again under AddressSanitizer and UBSan, then a
# clang++ build (warnings are errors there too) with every test but the slow
# ones: those spend their time on real timeouts, not on compiled code that the
# two runs before have not already exercised. Last, each fuzz target briefly.
#
# The noisy-line test times the engine's recovery against a bound; beside
# other tests on a starved machine a recovery can miss it, so it runs after
# the others, on its own, with one more try (a second miss fails the run).
# The tests of the Debian package build it themselves, with the package's own
# compiler flags, so they run with the first build only.
NOISY := ^zmodem\.noisy_line$$
DEB_BUILDS := ^package\.(package|reproducible)$$
test: build zmodemjs
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) -E '$(NOISY)'
	ctest --test-dir $(BUILD) --output-on-failure -R '$(NOISY)' --repeat until-pass:2
	cmake -S . -B $(BUILD)-asan $(CMAKE_FLAGS) -DKIV_SANITIZE=ON
	cmake --build $(BUILD)-asan -j$(JOBS)
	ctest --test-dir $(BUILD)-asan --output-on-failure -j$(JOBS) -E '$(NOISY)|$(DEB_BUILDS)'
	ctest --test-dir $(BUILD)-asan --output-on-failure -R '$(NOISY)' --repeat until-pass:2
	cmake -S . -B $(BUILD)-clang $(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(BUILD)-clang -j$(JOBS)
	ctest --test-dir $(BUILD)-clang --output-on-failure -j$(JOBS) -LE slow -E '$(DEB_BUILDS)'
	$(MAKE) fuzz FUZZ_SECONDS=$(FUZZ_CHECK_SECONDS)

# The libFuzzer targets (fuzz/), built with clang++ under AddressSanitizer and
# UBSan. `make fuzz` runs each over its seed corpus and then for FUZZ_SECONDS;
# `make test` gives each FUZZ_CHECK_SECONDS, so a regression on the seeds or
# close to them fails CI. New inputs and crashes land in $(BUILD)-fuzz/runs.
FUZZ_SECONDS ?= 60
FUZZ_CHECK_SECONDS ?= 3
fuzz-build:
	cmake -S . -B $(BUILD)-fuzz $(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++ -DKIV_FUZZ=ON
	cmake --build $(BUILD)-fuzz -j$(JOBS) --target fuzz_targets

fuzz: fuzz-build
	scripts/run-fuzz.sh $(BUILD)-fuzz/fuzz $(FUZZ_SECONDS) $(BUILD)-fuzz/runs

# zmodem.js, zmodem-ts and zmodem2, the npm Zmodem peers of the interop tests,
# at the versions the lock file pins, into a folder of their own (node_modules
# there is not kept).
ZMODEMJS := tests/zmodem/zmodemjs
.PHONY: zmodemjs
zmodemjs: $(ZMODEMJS)/node_modules/.installed

$(ZMODEMJS)/node_modules/.installed: $(ZMODEMJS)/package.json $(ZMODEMJS)/package-lock.json
	cd $(ZMODEMJS) && npm ci --no-audit --no-fund
	touch $@

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-clang $(BUILD)-fuzz

# Measurements (not pass/fail): idle CPU, start-up time and memory, a
# kivmon window's cost, a full registry's cost to a start, line bursts, the
# Zmodem engine against lrzsz in the same run, DIR, DEL and REN in folders of
# 10,000 and 100,000 files against ls, rm and mv. Each script prints
# its figures as it goes; at the end one table shows every measure with a
# target (KIV, lrzsz, ratio, target, met), also written to $(BUILD)/bench.md.
# The 1 GiB whole runs take some minutes: `make bench BENCH_QUICK=1` leaves
# them out (BENCH_LARGE=0 does the same for bench/zmodem_bench.py run alone).
BENCH_QUICK ?=
BENCH_ROWS := $(BUILD)/bench-rows.jsonl
bench: build
	rm -f $(BENCH_ROWS)
	BENCH_ROWS=$(abspath $(BENCH_ROWS)) /usr/bin/python3 bench/idle_cpu.py $(BUILD)/kiv
	/usr/bin/python3 bench/monitor_bench.py $(BUILD)/kiv
	BENCH_ROWS=$(abspath $(BENCH_ROWS)) /usr/bin/python3 bench/registry_bench.py $(BUILD)/kiv
	$(BUILD)/screen_burst
	BENCH_ROWS=$(abspath $(BENCH_ROWS)) BENCH_LARGE=$(if $(BENCH_QUICK),0,1) \
	  /usr/bin/python3 bench/zmodem_bench.py $(BUILD)/kivz
	BENCH_ROWS=$(abspath $(BENCH_ROWS)) /usr/bin/python3 bench/dir_bench.py $(BUILD)/kiv \
	  $(if $(BENCH_QUICK),--runs 3)
	/usr/bin/python3 bench/table.py $(BENCH_ROWS) $(BUILD)/bench.md
