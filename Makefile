# The front door: `make run` starts kiv in a demo door directory as the
# built-in test user; `make check` runs the quick unit tests; `make test`
# builds everything and runs every test; `make fuzz` runs the fuzz targets.
# `make install` (PREFIX, DESTDIR) installs kiv; `make deb` builds its package.
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DKIV_WERROR=ON

# Debian packages the build and the tests need. python3-pyte is the terminal
# emulator the end-to-end tests read the screen through; lrzsz and the npm
# libraries zmodem.js, zmodem-ts and zmodem2 (on node) are the Zmodem peers;
# the telnet clients callers use (inetutils' telnet, netkit's as telnet-ssl,
# PuTTY's plink), in tmux, call a socket door, and the terminal programs with a Zmodem of their own
# (minicom, zssh's ztelnet) run lrzsz for the door's SZ and RZ.
BUILD_PACKAGES := cmake g++ clang make libncurses-dev libgtest-dev libgmock-dev
TEST_PACKAGES := python3 python3-pyte lrzsz telnet telnet-ssl putty-tools minicom zssh tmux
# make deb: dpkg-shlibdeps (dpkg-dev) finds the package's dependencies; the
# package test checks it with lintian and the manual pages with man.
PACKAGE_PACKAGES := dpkg-dev lintian man-db groff-base

.PHONY: all build run check test deps clean demo bench fuzz fuzz-build install deb

all: build

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

# The demo door is laid out once; later runs keep its callers and settings.
demo: build
	test -e $(BUILD)/demo/kiv.dat || scripts/kiv-newdoor $(BUILD)/demo

run: demo
	cd $(BUILD)/demo && ../kiv /F

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)

# $(BUILD)/kiv_<version>_<arch>.deb
deb: build
	cmake --build $(BUILD) --target package

# As root, installs whatever package is missing (a fresh machine or CI). npm is
# looked for as a command: a node installed from elsewhere brings its own.
deps:
	@missing=""; for p in $(BUILD_PACKAGES) $(TEST_PACKAGES) $(PACKAGE_PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	command -v npm >/dev/null 2>&1 || missing="$$missing nodejs npm"; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else echo "missing packages (install as root):$$missing"; fi; \
	fi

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
NOISY := '^zmodem\.noisy_line$$'
test: build zmodemjs
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) -E $(NOISY)
	ctest --test-dir $(BUILD) --output-on-failure -R $(NOISY) --repeat until-pass:2
	cmake -S . -B $(BUILD)-asan $(CMAKE_FLAGS) -DKIV_SANITIZE=ON
	cmake --build $(BUILD)-asan -j$(JOBS)
	ctest --test-dir $(BUILD)-asan --output-on-failure -j$(JOBS) -E $(NOISY)
	ctest --test-dir $(BUILD)-asan --output-on-failure -R $(NOISY) --repeat until-pass:2
	cmake -S . -B $(BUILD)-clang $(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(BUILD)-clang -j$(JOBS)
	ctest --test-dir $(BUILD)-clang --output-on-failure -j$(JOBS) -LE slow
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
# kivmon window's cost, line bursts, the Zmodem engine against lrzsz in the same run. Each script prints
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
	$(BUILD)/screen_burst
	BENCH_ROWS=$(abspath $(BENCH_ROWS)) BENCH_LARGE=$(if $(BENCH_QUICK),0,1) \
	  /usr/bin/python3 bench/zmodem_bench.py $(BUILD)/kivz
	/usr/bin/python3 bench/table.py $(BENCH_ROWS) $(BUILD)/bench.md
