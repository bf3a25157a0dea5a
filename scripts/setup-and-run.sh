#!/usr/bin/env bash
# Installs what is needed, builds the product and runs a silent scan with it.
#
# Without arguments: a demonstration folder build/demo/files is made afresh (a clean text file
# and the standard anti-virus test file) and scanned, report only:
#   quibl -silent -accepteula -dontencrypt -details -customonly -custom build/demo/files \
#         -d build/demo/data
# With arguments, they are the program's own options, given after
#   quibl -silent -accepteula -d build/demo/data
# e.g. `-custom /srv/www`, with `-processlevel 3` to act on what is found.
#
# Running it accepts the licence for that run ("-accepteula"). It prints the paths of the scan
# report and the detailed report and ends with the program's exit code.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$top/build/release" -DQUIBL_TEST_BUILD=OFF -DQUIBL_TESTS=OFF

demo="$top/build/demo"
data="$demo/data"
mkdir -p "$data"
args=(-silent -accepteula -d "$data")
if [[ $# -eq 0 ]]; then
  files="$demo/files"
  rm -rf "$files"
  mkdir -p "$files"
  printf 'A plain text file: nothing to find here.\n' >"$files/readme.txt"
  # The test file is put together from its two halves here, so that no file of the tree holds
  # it whole.
  first_half='X5O!P%@AP[4\PZX54(P^)7CC)7}$'
  second_half='EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'
  printf '%s%s' "$first_half" "$second_half" >"$files/test-file.com"
  args+=(-dontencrypt -details -customonly -custom "$files")
else
  args+=("$@")
fi

# The program runs from the product folder, next to libapp_core.so, the bases and the settings.
status=0
"$top/build/release/product/quibl" "${args[@]}" || status=$?

newest() {
  local found
  found=$(ls -1t "$data/Reports"/$1 2>/dev/null | head -n 1 || true)
  echo "${found:-none}"
}
echo "Report: $(newest 'report_*')"
echo "Detailed report: $(newest 'details_*')"
exit "$status"
