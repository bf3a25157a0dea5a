#!/usr/bin/env bash
# Installs what is needed, checks the formatting, builds a normal tree, a sanitizer tree
# (AddressSanitizer and UndefinedBehaviorSanitizer) and a ThreadSanitizer tree, runs every test in
# the first two and the threaded tests in the third, and prints how long each stage took.
# QUIBL_JOBS sets the parallel jobs (default: nproc).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export QUIBL_JOBS=${QUIBL_JOBS:-$(nproc)}
jobs=$QUIBL_JOBS

times=()
stage() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  times+=("$(printf '%-24s %4d s' "$name" $((SECONDS - start)))")
}

stage "install" "$top/scripts/install-deps.sh"
stage "format check" "$top/scripts/check-format.sh"
# Line tables are all the test trees need of debug information (back traces, sanitizer reports,
# the crash tests' debugger); full information costs a third of the build time.
lean_debug=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_DEBUG="-g1")
stage "build (normal)" "$top/scripts/build.sh" "$top/build/test" -DQUIBL_TEST_BUILD=ON \
  "${lean_debug[@]}"
stage "clang-tidy" "$top/scripts/check-tidy.sh" "$top/build/test"
stage "build (asan)" "$top/scripts/build.sh" "$top/build/asan" -DQUIBL_TEST_BUILD=ON \
  -DQUIBL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug "${lean_debug[@]}"
# Only the test binaries labelled threaded, and what they need.
stage "build (tsan)" "$top/scripts/build.sh" "$top/build/tsan" --target threaded_tests \
  -DQUIBL_TEST_BUILD=ON -DQUIBL_SANITIZE_THREAD=ON -DQUIBL_BENCH=OFF "${lean_debug[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

stage "tests (normal)" ctest --test-dir "$top/build/test" --output-on-failure -j "$jobs"
stage "tests (asan)" ctest --test-dir "$top/build/asan" --output-on-failure -j "$jobs" \
  -LE nosanitize
stage "tests (tsan)" ctest --test-dir "$top/build/tsan" --output-on-failure -j "$jobs" \
  -L threaded -LE nosanitize

echo "== stage times ($jobs jobs)"
printf '  %s\n' "${times[@]}"
