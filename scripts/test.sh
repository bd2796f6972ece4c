#!/usr/bin/env bash
# Sets up, builds and runs every test of the suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-format.sh
# New warnings stop the run.
bash scripts/build.sh -DVELLORAN_WERROR=ON
# Malformed input from the page must only ever produce an error: a short fuzz run.
fuzz_log="${BUILD_DIR:-build}/fuzz.log"
if ! bash Velloran.Daemon/fuzz/run-fuzz.sh "${FUZZ_SECONDS:-20}" "${BUILD_DIR:-build}/fuzz-clang" >"$fuzz_log" 2>&1; then
  tail -n 60 "$fuzz_log"
  echo "fuzzing found a crash; see $fuzz_log" >&2
  exit 1
fi
grep -h '^stat::number_of_executed_units' "$fuzz_log" | sed 's/^/fuzz: /' || true
cd "${BUILD_DIR:-build}"
ctest --output-on-failure -j"$(nproc)" --timeout 900
