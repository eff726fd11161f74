# The two commands of the README, and the benchmarks.
JOBS ?= $(shell nproc)
TEST_BUILD := build/test
DEMO_BUILD := build/release
DEMO_DIR := build/demo-bbs
DEMO_DATE := 2026-12-22

.PHONY: test demo bench clean format

test:
	scripts/bootstrap
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZANTOK_SANITIZE=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)
	ctest --test-dir $(TEST_BUILD) --output-on-failure -j $(JOBS)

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
