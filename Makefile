# Entry points: `make demo` builds a release and runs it; `make test` builds with
# the sanitizers and runs every test.
JOBS ?= $(shell nproc 2>/dev/null || echo 8)
RELEASE_DIR := build/release
DEMO_PREFIX := $(CURDIR)/build/demo
TEST_DIR := build/test

.PHONY: deps demo release test clean

deps:
	bash scripts/install-deps.sh

# The demo is installed into a prefix of its own under build/, with the system
# configuration file the install ships.
release: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DVYR_BUILD_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(DEMO_PREFIX)
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	cmake --install $(RELEASE_DIR)

demo: release
	bash scripts/demo.sh $(DEMO_PREFIX)

test: deps
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DVYR_SANITIZE=ON \
	  -DVYR_INSTALL_PREFIX=$(CURDIR)/$(TEST_DIR)/prefix
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest -j $(JOBS) --output-on-failure

clean:
	rm -rf build
