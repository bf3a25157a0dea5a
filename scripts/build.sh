#!/usr/bin/env bash
# Configures and builds one tree: scripts/build.sh <build-dir> [--target <name>] [cmake args...]
# Builds everything unless a target is named; QUIBL_JOBS sets the parallel jobs (default: nproc).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:?usage: build.sh <build-dir> [--target <name>] [cmake args...]}
shift
target=()
if [ "${1:-}" = "--target" ]; then
  target=(--target "${2:?--target needs a name}")
  shift 2
fi
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$dir" --parallel "${QUIBL_JOBS:-$(nproc)}" "${target[@]}"
