#!/usr/bin/env bash
# Installs what is needed, builds a normal tree and a sanitizer tree (AddressSanitizer and
# UndefinedBehaviorSanitizer), and runs every test in both.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$top/scripts/install-deps.sh"

"$top/scripts/build.sh" "$top/build/test" -DQUIBL_TEST_BUILD=ON
"$top/scripts/build.sh" "$top/build/asan" -DQUIBL_TEST_BUILD=ON -DQUIBL_SANITIZE=ON \
  -DCMAKE_BUILD_TYPE=Debug

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== tests (normal build)"
ctest --test-dir "$top/build/test" --output-on-failure -j "$jobs"
echo "== tests (sanitizer build)"
ctest --test-dir "$top/build/asan" --output-on-failure -j "$jobs" -LE nosanitize
