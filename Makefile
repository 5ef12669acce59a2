# One command each: `make demo` (the tour), `make test` (the whole suite),
# `make bench` (benchmarks). Each installs and builds what is missing first.
BUILD ?= build
JOBS  ?= $(shell nproc)
PY2FILE := $(BUILD)/python2.path
PY3FILE := $(BUILD)/python3.path

SANITIZE_BUILD ?= $(BUILD)-sanitize
FUZZ_SECONDS ?= 10

.PHONY: all deps configure build demo test unit sanitize fuzz bench clean

all: build

# Installs Debian packages and Boost.Python for 2.7 when missing; remembers
# which Python 2.7 and which Python 3 it found.
deps:
	@mkdir -p $(BUILD)
	@scripts/install-deps.sh $(BUILD)

configure: deps
	@cmake -S . -B $(BUILD) -DPYTHON2="$$(cat $(PY2FILE))" -DPYTHON3="$$(cat $(PY3FILE))" > $(BUILD)/cmake-configure.log \
		|| { cat $(BUILD)/cmake-configure.log; exit 1; }

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The tour, under Python 2.7 and then Python 3.
demo: build
	PYTHONPATH=$(BUILD)/python2 "$$(cat $(PY2FILE))" examples/tour.py
	PYTHONPATH=$(BUILD)/python3 "$$(cat $(PY3FILE))" examples/tour.py

# The whole suite: the normal build, then everything again under ASan/UBSan
# with a short run of every fuzz target.
test: unit sanitize

unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# ASan + UBSan (clang): C++ tests, the Python suite with the ASan runtime
# preloaded into python2.7, and each fuzz target for FUZZ_SECONDS. Boost.Python
# comes from the plain build's cache (one per interpreter version).
sanitize: deps
	@mkdir -p $(SANITIZE_BUILD)
	@CC=clang CXX=clang++ cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCRYVANE_DEPS_DIR="$(abspath $(BUILD))/deps" \
		-DCRYVANE_SANITIZE=ON -DCRYVANE_FUZZ_SECONDS=$(FUZZ_SECONDS) -DPYTHON2="$$(cat $(PY2FILE))" \
		-DPYTHON3="$$(cat $(PY3FILE))" \
		> $(SANITIZE_BUILD)/cmake-configure.log || { cat $(SANITIZE_BUILD)/cmake-configure.log; exit 1; }
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS) $(SANITIZE_CTEST_ARGS)

# Longer fuzzing: make fuzz FUZZ_SECONDS=600
fuzz: deps
	$(MAKE) sanitize FUZZ_SECONDS=$(FUZZ_SECONDS) SANITIZE_CTEST_ARGS="-R fuzz"

bench: build
	@cmake --build $(BUILD) --target bench_programs -j $(JOBS) > /dev/null
	"$$(cat $(PY2FILE))" bench/run.py --build $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
