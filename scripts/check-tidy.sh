#!/usr/bin/env bash
# Runs clang-tidy, with the root .clang-tidy and every finding an error, on the C++ sources the
# newest commit changed that the given tree compiles: scripts/check-tidy.sh <build-dir>
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$(cd "${1:?usage: check-tidy.sh <build-dir>}" && pwd)
cd "$top"
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
   ! git rev-parse -q --verify 'HEAD~1^{commit}' >/dev/null; then
  echo "check-tidy: no parent commit, skipped"
  exit 0
fi
if [ ! -f "$dir/compile_commands.json" ]; then
  echo "check-tidy: $dir/compile_commands.json is missing" >&2
  exit 1
fi
# A unity build's database names its batch files; clang-tidy gets one entry per source.
python3 "$top/scripts/unity_compile_db.py" "$dir" "$dir/tidy"
db="$dir/tidy/compile_commands.json"
files=()
while IFS= read -r f; do
  if grep -qF "\"file\": \"$top/$f\"" "$db"; then files+=("$top/$f"); fi
done < <(git diff --name-only --diff-filter=d HEAD~1 HEAD -- '*.cpp')
if [ ${#files[@]} -eq 0 ]; then
  echo "check-tidy: the newest commit changed no compiled C++ source"
  exit 0
fi
echo "check-tidy: ${#files[@]} files"
# clang 14 cannot read qpdf's headers in C++20 mode; the PDF reader is C++17 for clang (as in the
# fuzz tree), so it is checked as that.
cxx17=("$top/modules/avengine/src/containers/pdf_reader.cpp")
rest=()
for f in "${files[@]}"; do
  if [[ " ${cxx17[*]} " == *" $f "* ]]; then
    clang-tidy -p "$dir/tidy" --quiet --warnings-as-errors='*' --extra-arg=-std=c++17 "$f"
  else
    rest+=("$f")
  fi
done
[ ${#rest[@]} -eq 0 ] && exit 0
printf '%s\0' "${rest[@]}" |
  xargs -0 -n 1 -P "${QUIBL_JOBS:-$(nproc)}" clang-tidy -p "$dir/tidy" --quiet --warnings-as-errors='*'
