#!/usr/bin/env bash
# Configures and builds one build tree. Usage: build.sh BUILD_DIR [cmake options...]
# The options are applied to the tree whether it is new or was configured
# before (a changed option takes effect; options not given keep their values).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="$1"; shift
generator=()
if [ ! -f "$build_dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
cmake -S . -B "$build_dir" "${generator[@]}" "$@"
cmake --build "$build_dir" -j "$(nproc)"
