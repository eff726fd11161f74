# The two commands of the README, the install, the benchmarks, and the builds CI adds to the tests.
JOBS ?= $(shell nproc)
TEST_BUILD := build/test
RELEASE_TEST_BUILD := build/test-release
CLANG_TEST_BUILD := build/test-clang
DEMO_BUILD := build/release
FUZZ_BUILD := build/fuzz
FUZZ_SECONDS ?= 60
DEMO_DIR := build/demo-bbs
SERVE_DIR := build/serve-bbs
SERVE_USERS := CORDELIA NATHANIEL
DEMO_DATE := 2026-12-22
PREFIX ?= /usr/local

.PHONY: test test-release test-clang demo serve install deb bench fuzz clean format

test:
	scripts/bootstrap test
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZANTOK_SANITIZE=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)
	ctest --test-dir $(TEST_BUILD) --output-on-failure -j $(JOBS)

# The tests built as a release is, with GCC: the optimiser sees further and warns of more.
test-release:
	scripts/bootstrap test
	cmake -S . -B $(RELEASE_TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
	cmake --build $(RELEASE_TEST_BUILD) -j $(JOBS)
	ctest --test-dir $(RELEASE_TEST_BUILD) --output-on-failure -j $(JOBS)

# The tests built in release with clang, which reads some C++ differently from GCC.
test-clang:
	scripts/bootstrap test
	cmake -S . -B $(CLANG_TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(CLANG_TEST_BUILD) -j $(JOBS)
	ctest --test-dir $(CLANG_TEST_BUILD) --output-on-failure -j $(JOBS)

demo:
	scripts/bootstrap demo
	cmake -S . -B $(DEMO_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZANTOK_TESTS=OFF
	cmake --build $(DEMO_BUILD) -j $(JOBS)
	rm -rf $(DEMO_DIR)
	$(DEMO_BUILD)/bin/zantok init $(DEMO_DIR)
	$(DEMO_BUILD)/bin/zantok nightly --dir $(DEMO_DIR) --date $(DEMO_DATE) --time 03:00:00
	$(DEMO_BUILD)/bin/zantok mail --dir $(DEMO_DIR) --to ALICE
	$(DEMO_BUILD)/bin/zantok logon CORDELIA --dir $(DEMO_DIR) --date $(DEMO_DATE) --time 19:30:00
	$(DEMO_BUILD)/bin/zantok audit --dir $(DEMO_DIR)
	@echo
	@echo "demo: the command is $(DEMO_BUILD)/bin/zantok; next:"
	@echo "  export PATH=\"$$PWD/$(DEMO_BUILD)/bin:\$$PATH\"   (or: sudo make install)"
	@echo "  zantok init ~/bbs && zantok nightly --dir ~/bbs   your own board and its night"
	@echo "  make serve                                        the demo served: telnet localhost 2323"

# The fuzz targets of tests/fuzz, built with clang's libFuzzer, each run for FUZZ_SECONDS.
fuzz:
	scripts/bootstrap fuzz
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZANTOK_FUZZ=ON \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	tests/fuzz/run_fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The demo board served on 127.0.0.1:2323, after its first night (so that CORDELIA has a letter):
# two demo users get a password made up here and printed (none is kept in the tree); Ctrl-C takes
# the board down.
serve:
	scripts/bootstrap demo
	cmake -S . -B $(DEMO_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZANTOK_TESTS=OFF
	cmake --build $(DEMO_BUILD) -j $(JOBS)
	rm -rf $(SERVE_DIR)
	$(DEMO_BUILD)/bin/zantok init $(SERVE_DIR)
	$(DEMO_BUILD)/bin/zantok nightly --dir $(SERVE_DIR) --quiet
	@for user in $(SERVE_USERS); do \
		password=$$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n'); \
		printf '%s\n' "$$password" | \
			$(DEMO_BUILD)/bin/zantok accounts password $$user --dir $(SERVE_DIR) --stdin >/dev/null; \
		echo "serve: $$user logs on with the password $$password"; \
	done
	@echo "serve: call in with: telnet localhost 2323 (Ctrl-C here takes the board down)"
	$(DEMO_BUILD)/bin/zantok serve --dir $(SERVE_DIR) --listen 127.0.0.1:2323

# The release build installed under PREFIX (make install PREFIX=/opt/zantok): bin/zantok, the module
# in lib/zantok/, the demo board in share/zantok/demo-bbs/ and the man page zantok.1.
install:
	scripts/bootstrap install
	cmake -S . -B $(DEMO_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZANTOK_TESTS=OFF
	cmake --build $(DEMO_BUILD) -j $(JOBS)
	cmake --install $(DEMO_BUILD) --prefix $(PREFIX)

# The Debian package of the release build: build/release/zantok_VERSION_amd64.deb, with the
# systemd units; install it with: sudo apt install ./build/release/zantok_*.deb
deb:
	scripts/bootstrap package
	cmake -S . -B $(DEMO_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZANTOK_TESTS=OFF
	cmake --build $(DEMO_BUILD) -j $(JOBS)
	cd $(DEMO_BUILD) && cpack -G DEB

# Every benchmark of bench/, stopping at the first that fails. million_night_bench lays out a BBS
# of a million accounts and times its nights against the SQL block; ZANTOK_BENCH_ACCOUNTS and
# ZANTOK_BENCH_RUNS (make bench ZANTOK_BENCH_ACCOUNTS=100000) make a quicker run.
bench:
	scripts/bootstrap bench
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZANTOK_TESTS=OFF -DZANTOK_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	for b in build/bench/bin/*_bench; do $$b || exit 1; done

format:
	find host frame assess nightly live runtime cli tests bench -name '*.h' -o -name '*.cc' | xargs clang-format -i

clean:
	rm -rf build
