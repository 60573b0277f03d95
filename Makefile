# The README's two commands: `make run` (set up, build, default waveform) and
# `make test` (set up, build, every C++ and Python test).
BUILD ?= build
VENV ?= .venv
JOBS ?= $(shell nproc)
PY := $(VENV)/bin/python

.PHONY: setup build run python test test-cpp test-python bench format clean

setup:
	bash scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DQUORVELINS_TESTS=ON -DQUORVELINS_BENCH=ON
	cmake --build $(BUILD) -j$(JOBS)

run: build
	./$(BUILD)/QuorvelinS
	@echo "waveform written to ./data/waveform.txt"

# The Python package in a virtual environment of its own.
python: setup
	test -x $(PY) || python3 -m venv $(VENV)
	$(PY) -m pip install -q --disable-pip-version-check --upgrade pip
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PY) -m pip install -q --disable-pip-version-check ".[test,plot,bilby,gwpy]"

test-cpp: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

test-python: python
	$(PY) -m pytest -q tests/python

test: test-cpp test-python

bench: build
	bash bench/run.sh $(BUILD)

# clang-format for C++, ruff for Python (ruff comes with `pip install ruff`).
format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')
	ruff format Python tests/python && ruff check --fix Python tests/python

clean:
	rm -rf $(BUILD) build-wheel $(VENV)
