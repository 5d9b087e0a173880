# The two commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)
BUILD_DIR := build
TEST_DIR := build/test
# Extra CMake settings for the test build (CI: -DTARNWELL_WERROR=ON).
TEST_CMAKE_ARGS ?= -DTARNWELL_WERROR=OFF

.PHONY: run test build build-test deps bench fuzz faults clean cluster

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD_DIR) --target tarnwell -j $(JOBS)

run: build
	@mkdir -p data
	@cd data && exec ../$(BUILD_DIR)/tarnwell

build-test: deps
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWELL_TESTS=ON -DTARNWELL_SANITIZE=ON $(TEST_CMAKE_ARGS) >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)

test: build-test
	@cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

bench: deps
	@bash bench/run.sh

fuzz: deps
	@bash fuzz/run.sh

cluster: build
	@bash scripts/cluster.sh

faults: build-test
	@cd $(TEST_DIR) && ctest --output-on-failure -L faults

clean:
	rm -rf build
