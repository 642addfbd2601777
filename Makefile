# For those who have make: `make demo` and `make test` run the two set-up
# commands of scripts/setup.sh, which need nothing but the base system.
.PHONY: deps demo test clean

deps:
	bash scripts/install-deps.sh

demo:
	bash scripts/setup.sh demo

test:
	bash scripts/setup.sh test

clean:
	rm -rf build
