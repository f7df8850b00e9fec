# The two set-up commands: `make run` and `make test`. Both install what they need first.
JOBS      ?= $(shell nproc)
GEN       := -G Ninja
FUZZ_RUNS ?= 20000
FUZZ_SECS ?= 20
# The compiler cache keys on paths relative to the checkout, so every clone on a machine
# (a worktree, CI's fresh clone) shares what the others compiled.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# Nor does it key on the locale (LANG, LC_ALL, ...), which changes only the language of the
# compilers' messages: two developers whose logins set different locales, or none, share
# what the other compiled. The sloppiness already set (in the environment, else in
# ccache's configuration) is kept.
comma := ,
CCACHE_SLOPPY_BEFORE := $(strip $(or $(CCACHE_SLOPPINESS),$(shell ccache -k sloppiness 2>/dev/null)))
export CCACHE_SLOPPINESS := $(if $(filter locale,$(subst $(comma), ,$(CCACHE_SLOPPY_BEFORE))),$(CCACHE_SLOPPY_BEFORE),$(if $(CCACHE_SLOPPY_BEFORE),$(CCACHE_SLOPPY_BEFORE)$(comma))locale)

.PHONY: run test test-run deps release sanitize fuzz tsan tsan-run bench clean

deps:
	@scripts/install-deps

release: deps
	cmake -S . -B build/release $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_ESTIMATE_SWITCH=OFF >/dev/null
	cmake --build build/release -j $(JOBS)

# Only the client and its data folder (the benchmarks come with `make bench`, the test
# programs with `make test`). Ctrl+C reaches the client alone, which closes its window and
# ends as on a close: make ends with the client's status.
# The scripts run on the system's python3 where there is one: a version manager's wrapper
# first on the path costs seconds at every start. The data folder is written only when
# something it is made from changed (scripts/make-data-folder keeps a stamp of its inputs).
RUN_PYTHON := $(firstword $(wildcard /usr/bin/python3) python3)
run: deps
	cmake -S . -B build/release $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_ESTIMATE_SWITCH=OFF >/dev/null
	cmake --build build/release -j $(JOBS) --target orvessa
	@$(RUN_PYTHON) scripts/make-data-folder build/release/app
	@$(RUN_PYTHON) scripts/run-client build/release/app

# The checked tree: clang, AddressSanitizer and UndefinedBehaviorSanitizer, the tests and
# the fuzz targets from one compile of the libraries. Naming the compilers turns a tree
# configured before with another one into a clang tree.
CHECKED := -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=ON
sanitize: deps
	cmake -S . -B build/test $(GEN) $(CHECKED) >/dev/null
	cmake --build build/test -j $(JOBS)

# The fuzz targets replay their corpora, then run briefly.
fuzz: sanitize
	scripts/run-fuzz build/test $(FUZZ_RUNS) $(FUZZ_SECS) $(JOBS)

# Tests that need the program's own allocator or run the whole client come from a tree
# without sanitizers (label nosan; only their programs are built there), optimised but
# without debug information, which would double its build; everything else runs under the
# sanitizers. Both runs go to their end whatever fails; then scripts/report-tests lists
# every case that skipped (by name and reason) and every test that failed in either, with
# a run that ran nothing among them (a program that ran no case, a tree from which ctest
# selected no test), gives each tree's counts and closes with one line of counts:
# "<n> passed, <n> failed, <n> skipped". Each run keeps its console output and every
# test's whole output (not only a failed one's) for it.
# `make test-run` runs the tests of both trees as they are built, without building;
# CTEST_ARGS narrows both runs (make test-run CTEST_ARGS='-R ^net_login_tests$$'), and
# then one tree may select nothing, so long as the other selected something.
# NOSAN_TREE and CHECKED_TREE name other built trees for `make test-run` to run.
# `make plain-tests` and `make tsan` end the same way, with the report of their one tree
# (`make plain-tests-run` and `make tsan-run` run a built tree: PLAIN_TREE, TSAN_TREE).
NOSAN_FLAGS  := -O1 -DNDEBUG
NOSAN_TREE   := build/nosan
CHECKED_TREE := build/test
PLAIN_TREE   := build/plain
TSAN_TREE    := build/tsan
TEST_TREES   := $(NOSAN_TREE) $(CHECKED_TREE)
CTEST_LOGS   := --output-log Testing/Temporary/LastRun.log --test-output-size-passed 200000000
CTEST_ARGS   ?=
NO_TESTS     := --no-tests=$(if $(strip $(CTEST_ARGS)),ignore,error)
# $(call CTEST_IN,<tree>,<selection>[,<environment>]): one tree's ctest run, its logs kept.
CTEST_IN = (cd $(1) && $(3) ctest $(2) $(NO_TESTS) -j $(JOBS) --output-on-failure $(CTEST_LOGS) $(CTEST_ARGS)) || status=1;
# $(call CTEST_BESIDE,<tree>,<selection>): the same run started beside the next one, its
# console output kept in <tree>/Testing/Temporary/Console.log and shown by
# $(call CTEST_JOIN,<tree>) once it has ended. The whole-client tests of the nosan tree
# spend a fair part of their time waiting (for a window manager, a server, a pause), in
# which the checked tree's tests run. It runs in a process group of its own, which a
# Ctrl+C (or a TERM) of the make ends with the foreground run.
CTEST_BESIDE = mkdir -p $(1)/Testing/Temporary; \
  (cd $(1) && exec setsid ctest $(2) $(NO_TESTS) -j $(JOBS) --output-on-failure $(CTEST_LOGS) $(CTEST_ARGS) \
    >Testing/Temporary/Console.log 2>&1) & beside=$$!; trap 'kill -TERM -$$beside 2>/dev/null; exit 130' INT TERM;
CTEST_JOIN = wait $$beside || status=1; echo; cat $(1)/Testing/Temporary/Console.log;
# $(call RUN_TESTS,<trees>,<their CTEST_IN runs>): the runs, each to its end, then the
# report. No log or premature-exit file of an earlier run is read as this one's.
define RUN_TESTS
@rm -f $(foreach t,$(1),$(addprefix $(t)/Testing/Temporary/,LastRun.log LastTest.log Console.log *.unfinished))
@status=0; \
$(2) \
echo; scripts/report-tests $(if $(strip $(CTEST_ARGS)),--narrowed) $(1) || status=1; \
exit $$status
endef
BOTH_TREES = $(call RUN_TESTS,$(TEST_TREES),$(call CTEST_BESIDE,$(CHECKED_TREE),-LE nosan) \
  $(call CTEST_IN,$(NOSAN_TREE),-L nosan) $(call CTEST_JOIN,$(CHECKED_TREE)))
test: deps fuzz
	cmake -S . -B build/nosan $(GEN) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_FLAGS_RELEASE="$(NOSAN_FLAGS)" -DCMAKE_C_FLAGS_RELEASE="$(NOSAN_FLAGS)" >/dev/null
	cmake --build build/nosan -j $(JOBS) --target orv_nosan_tests
	$(BOTH_TREES)

test-run:
	$(BOTH_TREES)

# The test programs that start threads (the archive loader, the sound device and mixer, the
# rasteriser's workers, the profiler, the sockets, the window system, the shell) under
# ThreadSanitizer, in a tree of their own. Not part of `make test`: it compiles every
# library again.
TSAN_TESTS := core_archive_tests core_net_tests platform_tests platform_net_tests platform_sound_tests \
  platform_gfx_tests audio_tests profiler_tests net_link_tests app_shell_tests
empty :=
space := $(empty) $(empty)
TSAN_RUN = $(call RUN_TESTS,$(TSAN_TREE),$(call CTEST_IN,$(TSAN_TREE),-R '^($(subst $(space),|,$(TSAN_TESTS)))$$',\
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"))
tsan: deps
	cmake -S . -B build/tsan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DORV_TSAN=ON >/dev/null
	cmake --build build/tsan -j $(JOBS) --target $(TSAN_TESTS)
	$(TSAN_RUN)

tsan-run:
	$(TSAN_RUN)

bench: release
	@for b in build/release/bench/*/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf build

# The unit tests without the sanitizers, against the program's own allocator behind
# `operator new`, built with the nosan tree's flags in a tree of their own. Not part of
# `make test`: it links every test program a second time.
.PHONY: plain-tests plain-tests-run
PLAIN_RUN = $(call RUN_TESTS,$(PLAIN_TREE),$(call CTEST_IN,$(PLAIN_TREE),-LE nosan))
plain-tests: deps
	cmake -S . -B build/plain $(GEN) -DCMAKE_BUILD_TYPE=Release -DORV_PLAIN_TESTS=ON -DORV_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS_RELEASE="$(NOSAN_FLAGS)" -DCMAKE_C_FLAGS_RELEASE="$(NOSAN_FLAGS)" >/dev/null
	cmake --build build/plain -j $(JOBS)
	$(PLAIN_RUN)

plain-tests-run:
	$(PLAIN_RUN)
