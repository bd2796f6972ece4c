#!/usr/bin/env bash
# Sets up, builds and runs every test of the suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-format.sh
bash scripts/build.sh
# Malformed input from the page must only ever produce an error: a short fuzz run.
bash Velloran.Daemon/fuzz/run-fuzz.sh "${FUZZ_SECONDS:-20}" "${BUILD_DIR:-build}/fuzz-clang" >/dev/null
cd "${BUILD_DIR:-build}"
ctest --output-on-failure -j"$(nproc)" --timeout 900
