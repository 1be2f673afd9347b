#!/usr/bin/env bash
# Installs what is needed, builds the system with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build-test -DCMAKE_BUILD_TYPE=Debug -DZOV_SANITIZE=ON -DZOV_BUILD_BENCHMARKS=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-test --output-on-failure -j "$(nproc)"
