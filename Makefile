# Thin wrapper over CMake presets.  `make test` installs, builds and runs
# every test; `make run` installs, builds and starts the program.
PRESET ?= default
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test run bench install clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

# The pictures tests draw for a person to look at go to one kept folder per
# run, said at the end, unless VANTORELLE_TEST_ARTIFACTS names one.
test: build
	@if [ -z "$$VANTORELLE_TEST_ARTIFACTS" ]; then \
	  VANTORELLE_TEST_ARTIFACTS=$$(mktemp -d "$${TMPDIR:-/tmp}/vantorelle-artifacts-XXXXXX"); \
	  export VANTORELLE_TEST_ARTIFACTS; fi; \
	ctest --preset $(PRESET); status=$$?; \
	echo "Test pictures are kept in $$VANTORELLE_TEST_ARTIFACTS"; exit $$status

# Only the program, so the first window comes as soon as it can.
run: configure
	@cmake --build --preset $(PRESET) -j $(JOBS) --target vantorelle vantorelle-remote
	@build/$(PRESET)/app/vantorelle

# make install PREFIX=~/.local: builds only what is installed (no test, no
# benchmark), then installs it.
PREFIX ?= /usr/local
install: configure
	@cmake --build --preset $(PRESET) -j $(JOBS) --target installable
	@cmake --install build/$(PRESET) --prefix $(PREFIX)

bench: build
	@for b in build/$(PRESET)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build
