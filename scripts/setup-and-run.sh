#!/usr/bin/env bash
# Installs what is needed, builds the product and runs the main job.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$top/build/release" -DQUIBL_TEST_BUILD=OFF -DQUIBL_TESTS=OFF
# The program runs from the product folder, next to libapp_core.so, the bases and the settings.
exec "$top/build/release/product/quibl" "$@"
