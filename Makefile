# The two commands of the README, the benchmarks, and the builds CI adds to the tests.
JOBS ?= $(shell nproc)
TEST_BUILD := build/test
RELEASE_TEST_BUILD := build/test-release
CLANG_TEST_BUILD := build/test-clang
DEMO_BUILD := build/release
DEMO_DIR := build/demo-bbs
DEMO_DATE := 2026-12-22

.PHONY: test test-release test-clang demo bench clean format

test:
	scripts/bootstrap
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZANTOK_SANITIZE=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)
	ctest --test-dir $(TEST_BUILD) --output-on-failure -j $(JOBS)

# The tests built as a release is, with GCC: the optimiser sees further and warns of more.
test-release:
	scripts/bootstrap
	cmake -S . -B $(RELEASE_TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
	cmake --build $(RELEASE_TEST_BUILD) -j $(JOBS)
	ctest --test-dir $(RELEASE_TEST_BUILD) --output-on-failure -j $(JOBS)

# The tests built in release with clang, which reads some C++ differently from GCC.
test-clang:
	scripts/bootstrap
	cmake -S . -B $(CLANG_TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(CLANG_TEST_BUILD) -j $(JOBS)
	ctest --test-dir $(CLANG_TEST_BUILD) --output-on-failure -j $(JOBS)

demo:
	scripts/bootstrap
	cmake -S . -B $(DEMO_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZANTOK_TESTS=OFF
	cmake --build $(DEMO_BUILD) -j $(JOBS)
	rm -rf $(DEMO_DIR)
	$(DEMO_BUILD)/bin/zantok init $(DEMO_DIR)
	$(DEMO_BUILD)/bin/zantok nightly --dir $(DEMO_DIR) --date $(DEMO_DATE) --time 03:00:00
	$(DEMO_BUILD)/bin/zantok mail --dir $(DEMO_DIR) --to ALICE
	$(DEMO_BUILD)/bin/zantok logon CORDELIA --dir $(DEMO_DIR) --date $(DEMO_DATE) --time 19:30:00
	$(DEMO_BUILD)/bin/zantok audit --dir $(DEMO_DIR)

bench:
	scripts/bootstrap
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZANTOK_TESTS=OFF -DZANTOK_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	for b in build/bench/bin/*_bench; do $$b; done

format:
	find host frame assess nightly live runtime cli tests bench -name '*.h' -o -name '*.cc' | xargs clang-format -i

clean:
	rm -rf build
