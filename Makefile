# Entry points: `make demo` builds a release and runs it; `make test` builds with
# the sanitizers and runs every test.
JOBS ?= $(shell nproc 2>/dev/null || echo 8)
RELEASE_DIR := build/release
TEST_DIR := build/test

.PHONY: deps demo release test clean

deps:
	bash scripts/install-deps.sh

release: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DVYR_BUILD_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

demo: release
	bash scripts/demo.sh $(RELEASE_DIR)

test: deps
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DVYR_SANITIZE=ON \
	  -DVYR_INSTALL_PREFIX=$(CURDIR)/$(TEST_DIR)/prefix
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest -j $(JOBS) --output-on-failure

clean:
	rm -rf build
