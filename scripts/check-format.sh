#!/usr/bin/env bash
# Fails when a tracked C++ file under component/ source/ modules/ tests/ bench/ is not formatted
# as .clang-format says, and lists those files.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "check-format: not a git checkout, skipped"
  exit 0
fi
mapfile -t files < <(git ls-files -- \
  'component/*.h' 'component/*.cpp' 'source/*.h' 'source/*.cpp' 'modules/*.h' 'modules/*.cpp' \
  'tests/*.h' 'tests/*.cpp' 'bench/*.h' 'bench/*.cpp')
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format: no files"
  exit 0
fi
report=$(printf '%s\0' "${files[@]}" |
  xargs -0 -n 32 -P "${QUIBL_JOBS:-$(nproc)}" clang-format --dry-run -Werror 2>&1 || true)
bad=$(printf '%s\n' "$report" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
if [ -n "$bad" ]; then
  echo "check-format: these files differ from .clang-format (fix with clang-format -i <file>):"
  printf '  %s\n' $bad
  exit 1
fi
if [ -n "$report" ]; then
  # Not a formatting difference: clang-format itself failed.
  printf '%s\n' "$report"
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
