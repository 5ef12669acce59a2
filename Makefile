# One command each: `make demo` (the tour), `make test` (the whole suite),
# `make bench` (benchmarks). Each installs and builds what is missing first.
BUILD ?= build
JOBS  ?= $(shell nproc)
PY2FILE := $(BUILD)/python2.path

.PHONY: all deps configure build demo test bench clean

all: build

# Installs Debian packages and Boost.Python for 2.7 when missing; remembers
# which Python 2.7 it found.
deps:
	@mkdir -p $(BUILD)
	@scripts/install-deps.sh $(BUILD) > $(PY2FILE).new && mv $(PY2FILE).new $(PY2FILE)

configure: deps
	@cmake -S . -B $(BUILD) -DPYTHON2="$$(cat $(PY2FILE))" > $(BUILD)/cmake-configure.log \
		|| { cat $(BUILD)/cmake-configure.log; exit 1; }

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	PYTHONPATH=$(BUILD)/python "$$(cat $(PY2FILE))" examples/tour.py

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@cmake --build $(BUILD) --target bench_programs -j $(JOBS) > /dev/null
	"$$(cat $(PY2FILE))" bench/run.py --build $(BUILD)

clean:
	rm -rf $(BUILD)
