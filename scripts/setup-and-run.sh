#!/usr/bin/env bash
# Installs what is needed, builds the product and runs the main job.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$top/build/release" -DQUIBL_TEST_BUILD=OFF -DQUIBL_TESTS=OFF
program="$top/build/release/source/business_logic/quibl"
if [ -x "$program" ]; then
  exec "$program" "$@"
fi
echo "setup-and-run: the program quibl is not built yet; every library was built in build/release"
