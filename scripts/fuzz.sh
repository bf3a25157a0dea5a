#!/usr/bin/env bash
# Runs every libFuzzer target of a QUIBL_FUZZ tree for SECONDS each, from its seeds, and prints
# per target the inputs executed and the findings (crashes, leaks, time-outs, memory) it saved.
#
#   scripts/fuzz.sh SECONDS [fuzz tree]
#
# The tree (default build/fuzz) is made with
#   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DQUIBL_FUZZ=ON \
#         -DQUIBL_TESTS=OFF -DQUIBL_BENCH=OFF
#   ninja -C build/fuzz
# Each target grows its corpus in <tree>/corpus/<name> and saves what it finds in
# <tree>/findings/<name>. QUIBL_FUZZ_JOBS targets run at a time (default 2), under nice.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: scripts/fuzz.sh SECONDS [fuzz tree]}
tree=$(cd "${2:-$top/build/fuzz}" && pwd)
jobs=${QUIBL_FUZZ_JOBS:-2}
shopt -s nullglob
targets=("$tree"/fuzzers/*_fuzzer)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets in $tree/fuzzers (build the QUIBL_FUZZ tree first)" >&2
  exit 1
fi

run_one() {
  local binary=$1 name seeds corpus findings log
  name=$(basename "$binary" _fuzzer)
  seeds="$top/fuzz/seeds/$name"
  [ -d "$seeds" ] || seeds="$top/fuzz/rpn/seeds/$name"
  corpus="$tree/corpus/$name"
  findings="$tree/findings/$name"
  log="$tree/logs/$name.log"
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  local inputs=("$corpus")
  [ -d "$seeds" ] && inputs+=("$seeds")
  # The target's own folder as its working folder: what an entry writes stays in the tree.
  (cd "$tree" && nice -n 10 "$binary" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "${inputs[@]}") >"$log" 2>&1 || true
}

export -f run_one
export top tree seconds
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {}

status=0
printf '%-24s %14s %9s\n' target execs findings
for binary in "${targets[@]}"; do
  name=$(basename "$binary" _fuzzer)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$tree/logs/$name.log" | tail -1)
  found=$(find "$tree/findings/$name" -type f | wc -l)
  printf '%-24s %14s %9s\n' "$name" "${execs:-?}" "$found"
  [ "$found" -eq 0 ] || status=1
done
echo "logs: $tree/logs, findings: $tree/findings"
exit $status
