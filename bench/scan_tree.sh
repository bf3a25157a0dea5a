#!/usr/bin/env bash
# The whole program on a generated folder tree, side by side with the stand-alone rule scanner
# and with reading the files, in one run: a report-only silent scan of the tree, the same scan
# again over the unchanged files, `yara -r -p 3` with the bases' rules, and `sha256sum` three
# files at a time. Prints the times and their ratios; asserts nothing.
#
#   bench/scan_tree.sh [product folder] [files] [megabytes]
#
# The product folder defaults to build/release/product (scripts/setup-and-run.sh builds it); the
# tree to about 4000 files and 300 MB in all, and three copies of the standard anti-virus test
# file. Every
# file the run makes lies in one temporary folder, removed at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
product=$(cd "${1:-$top/build/release/product}" && pwd)
files=${2:-4000}
megabytes=${3:-300}
[[ -x "$product/quibl" ]] || { echo "no program in $product" >&2; exit 2; }
command -v yara >/dev/null || { echo "yara is not installed (scripts/install-deps.sh)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quibl-scan-tree-XXXXXX")
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
mkdir -p "$tree" "$work/tmp"

# The tree: 40 folders of two levels, each with nine small files (8 KB) for one big one, the big
# ones sharing what is left of the total. Contents are pseudo-random bytes, cheap to make and not
# compressible; each folder's files are cut from one stream.
echo "Generating $files files, about $megabytes MB..."
folders=40
per_folder=$(((files + folders - 1) / folders))
big_per_folder=$(((per_folder + 9) / 10))
small_per_folder=$((per_folder - big_per_folder))
small_size=8192
left=$((megabytes * 1024 * 1024 - folders * small_per_folder * small_size))
big_size=$((left / (folders * big_per_folder)))
((big_size > small_size)) || big_size=$small_size
for ((i = 0; i < folders; i++)); do
  dir="$tree/d$((i % 8))/e$((i / 8))"
  mkdir -p "$dir"
  head -c $((small_per_folder * small_size)) /dev/urandom | split -b "$small_size" -a 4 - "$dir/s"
  head -c $((big_per_folder * big_size)) /dev/urandom | split -b "$big_size" -a 4 - "$dir/b"
done
# A few test files, put together from their two halves.
first_half='X5O!P%@AP[4\PZX54(P^)7CC)7}$'
second_half='EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'
for n in 1 2 3; do printf '%s%s' "$first_half" "$second_half" >"$tree/d$n/test-$n.com"; done
total=$(du -sb "$tree" | cut -f1)
count=$(find "$tree" -type f | wc -l)
echo "Tree: $count files, $((total / 1024 / 1024)) MB"

rules=("$product"/Bases/rules/*.yar)
data="$work/data"

# Seconds since the epoch with nanoseconds.
now() { date +%s.%N; }
# Runs the command, its output thrown away, and prints how long it took.
timed() {
  local start end
  start=$(now)
  "$@" >/dev/null 2>&1 || true
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
scan() {
  TMP="$work/tmp" "$product/quibl" -silent -accepteula -customonly -custom "$tree" -d "$data"
}

# The page cache is warmed for all of them alike.
find "$tree" -type f -print0 | xargs -0 cat >/dev/null
first_scan=$(timed scan)
rescan=$(timed scan)
yara_scan=$(timed yara -r -p 3 -d object_type=3 -d object_path= -d in_archive=false \
  "${rules[@]}" "$tree")
sha_read=$(timed sh -c "find '$tree' -type f -print0 | xargs -0 -P 3 -n 64 sha256sum")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }
printf '%-40s %8.2f s\n' "quibl report-only scan" "$first_scan"
printf '%-40s %8.2f s\n' "quibl rescan of unchanged files" "$rescan"
printf '%-40s %8.2f s\n' "yara -r -p 3 over the bases' rules" "$yara_scan"
printf '%-40s %8.2f s\n' "sha256sum, 3 at a time" "$sha_read"
echo "scan / yara:      $(ratio "$first_scan" "$yara_scan")"
echo "scan / sha256sum: $(ratio "$first_scan" "$sha_read")"
echo "scan / rescan:    $(ratio "$first_scan" "$rescan")"
