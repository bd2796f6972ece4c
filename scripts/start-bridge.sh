#!/usr/bin/env bash
# Sets up, builds and starts the bridge service on ws://127.0.0.1:60211.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exec "${BUILD_DIR:-build}/bin/Velloran.Daemon" "velloran://start-ws?port=${PORT:-60211}"
