#!/usr/bin/env bash
# The whole program on generated folder trees, side by side with the stand-alone rule scanner and
# with reading the files, in one run: report-only silent scans of the tree with the engine's
# caches removed (cold), the same scan again over the unchanged files (rescan), `yara -r -p 3`
# with the bases' rules and `sha256sum` three files at a time. Each is run three times and the
# median is printed, with the ratios, the peak resident memory of the scans and the system calls
# per file of one rescan under `strace -c -f`. Asserts nothing.
#
#   bench/scan_tree.sh [product folder] [tree ...]
#
# A tree is "<small files>:<16 MB files>:<test files>"; the small files are of 200 B to 16 KB.
# The product folder defaults to build/release/product (scripts/setup-and-run.sh builds it); the
# trees to 20000:25:5 (20,030 files, about 560 MB) and 200000:0:0 (200,000 files, about 1.6 GB).
# QUIBL_BENCH_RUNS sets the runs per measure (default 3). Every file the run makes lies in one
# temporary folder, removed at the end. The machine's load is printed first and last: the times
# are only comparable with one another, within the run.
set -euo pipefail
export LC_ALL=C
top=$(cd "$(dirname "$0")/.." && pwd)
product=$(cd "${1:-$top/build/release/product}" && pwd)
shift || true
trees=("$@")
((${#trees[@]} > 0)) || trees=(20000:25:5 200000:0:0)
runs=${QUIBL_BENCH_RUNS:-3}
[[ -x "$product/quibl" ]] || { echo "no program in $product" >&2; exit 2; }
for tool in yara strace python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps.sh)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quibl-scan-tree-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp"
rules=("$product"/Bases/rules/*.yar)
data="$work/data"

# Writes the tree: small files of pseudo-random bytes (not compressible) in folders of 100,
# the 16 MB files beside them, and test files put together from their two halves.
make_tree() {
  python3 - "$1" "$2" "$3" "$4" <<'EOF'
import os, random, sys
tree, small, big, samples = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rnd = random.Random(20030)
pool = os.urandom(1 << 22)
def folder(i):
    path = os.path.join(tree, "d%02d" % (i // 10000), "e%03d" % (i // 100 % 100))
    os.makedirs(path, exist_ok=True)
    return path
for i in range(small):
    size = rnd.randint(200, 16384)
    at = rnd.randrange(0, len(pool) - size)
    with open(os.path.join(folder(i), "s%06d" % i), "wb") as f:
        f.write(pool[at:at + size])
for i in range(big):
    with open(os.path.join(folder(i * 997 % max(small, 1)), "b%03d" % i), "wb") as f:
        for _ in range(4):
            f.write(pool)
halves = (b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$", b"EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*")
for i in range(samples):
    with open(os.path.join(folder(i * 331 % max(small, 1)), "test-%d.com" % i), "wb") as f:
        f.write(halves[0] + halves[1])
EOF
}

# Runs the command, its output thrown away, and prints "<seconds> <peak RSS in KB>". The wall
# time is taken to the microsecond around the run (time's own is to the hundredth, too coarse
# for a rescan of a tenth of a second).
measured() {
  local start=$EPOCHREALTIME
  /usr/bin/time -f '%M' -o "$work/time" "$@" >/dev/null 2>&1 || true
  local end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" -v m="$(tail -n 1 "$work/time")" 'BEGIN { printf "%.4f %d\n", e - s, m }'
}
# The median of the numbers on standard input.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
# Per-file figures are small: three places.
ratio3() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }

# The program, report only, silent.
scan=(env TMP="$work/tmp" "$product/quibl" -silent -accepteula -dontencrypt -customonly -custom)
# The engine keeps compiled rules and clean verdicts in the bases' cache folder and in the data
# folder; a cold scan starts without either.
drop_caches() { rm -rf "$data" "$product/Bases/cache"; }

echo "Load before: $(uptime)"
for spec in "${trees[@]}"; do
  IFS=: read -r small big samples <<<"$spec"
  tree="$work/tree"
  rm -rf "$tree" "$data"
  mkdir -p "$tree"
  echo
  echo "Generating $small small files, $big of 16 MB and $samples test files..."
  make_tree "$tree" "$small" "$big" "$samples"
  count=$(find "$tree" -type f | wc -l)
  total=$(du -sb "$tree" | cut -f1)
  echo "Tree: $count files, $((total / 1024 / 1024)) MB"
  # The new files are written out first, so that no run pays for the tree's write-back, and the
  # page cache is warmed for all of them alike.
  sync
  find "$tree" -type f -print0 | xargs -0 cat >/dev/null

  : >"$work/cold"; : >"$work/rescan"; : >"$work/yara"; : >"$work/sha"
  for ((r = 0; r < runs; r++)); do
    drop_caches
    measured "${scan[@]}" "$tree" -d "$data" >>"$work/cold"
    measured "${scan[@]}" "$tree" -d "$data" >>"$work/rescan"
    measured yara -r -p 3 -d object_type=3 -d object_path= -d in_archive=false "${rules[@]}" \
      "$tree" >>"$work/yara"
    measured sh -c "find '$tree' -type f -print0 | xargs -0 -P 3 -n 64 sha256sum" >>"$work/sha"
  done
  cold=$(cut -d' ' -f1 "$work/cold" | median)
  rescan=$(cut -d' ' -f1 "$work/rescan" | median)
  yara_time=$(cut -d' ' -f1 "$work/yara" | median)
  sha=$(cut -d' ' -f1 "$work/sha" | median)
  cold_rss=$(cut -d' ' -f2 "$work/cold" | sort -n | tail -n 1)
  rescan_rss=$(cut -d' ' -f2 "$work/rescan" | sort -n | tail -n 1)

  # One more rescan under strace, counted per file.
  strace -c -f -o "$work/strace" "${scan[@]}" "$tree" -d "$data" >/dev/null 2>&1 || true
  calls=$(awk '$NF == "total" { print $4 }' "$work/strace")
  futex=$(awk '$NF == "futex" { print $4 }' "$work/strace")

  echo "Median of $runs runs:"
  printf '  %-38s %8.3f s   peak RSS %4d MB\n' "quibl cold scan (caches removed)" "$cold" \
    $((cold_rss / 1024))
  printf '  %-38s %8.3f s   peak RSS %4d MB\n' "quibl rescan of unchanged files" "$rescan" \
    $((rescan_rss / 1024))
  printf '  %-38s %8.3f s\n' "yara -r -p 3 over the bases' rules" "$yara_time"
  printf '  %-38s %8.3f s\n' "sha256sum, 3 at a time" "$sha"
  echo "  cold / yara:        $(ratio "$cold" "$yara_time")"
  echo "  yara / rescan:      $(ratio "$yara_time" "$rescan")"
  echo "  cold / sha256sum:   $(ratio "$cold" "$sha")"
  echo "  rescan system calls: ${calls:-?} in all, $(ratio "${calls:-0}" "$count") per file;" \
    "futex ${futex:-0}, $(ratio3 "${futex:-0}" "$count") per file"
  # strace slows every call, which changes how often the threads wait for one another; where
  # perf can count system calls, one more rescan is counted without tracing.
  if perf stat -e raw_syscalls:sys_enter true >/dev/null 2>&1; then
    perf stat -x, -o "$work/perf" -e raw_syscalls:sys_enter,syscalls:sys_enter_futex \
      "${scan[@]}" "$tree" -d "$data" >/dev/null 2>&1 || true
    all=$(awk -F, '$3 == "raw_syscalls:sys_enter" { print $1 }' "$work/perf")
    futexes=$(awk -F, '$3 == "syscalls:sys_enter_futex" { print $1 }' "$work/perf")
    echo "  rescan system calls without tracing (perf stat): ${all:-?} in all," \
      "$(ratio "${all:-0}" "$count") per file; futex ${futexes:-?}," \
      "$(ratio3 "${futexes:-0}" "$count") per file"
  fi
  echo "  busiest system calls of the rescan:"
  awk 'NR > 2 && $1 !~ /^-/ && $NF != "total"' "$work/strace" | sort -k4 -n -r | head -n 8 |
    awk '{ printf "    %-16s %s\n", $NF, $4 }'
done
echo
echo "Load after: $(uptime)"
