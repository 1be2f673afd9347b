#!/usr/bin/env bash
# Installs what is needed, builds the system, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOV_BUILD_TESTS=OFF
echo "Salvora is built in build/bin. The keeping service (ZOVFltSvc) is not built yet," \
     "so there is no main job to run."
