#!/bin/sh
# Builds the bridge service's libFuzzer targets with clang in a build folder of their
# own and runs each for a fixed time. Usage: run-fuzz.sh [seconds-per-target] [build-dir]
# Exit status is non-zero when a target finds a crash (the input is kept in the build
# folder's fuzz/artifacts). The seed is fixed (FUZZ_SEED) so a run can be repeated.
set -eu
seconds=${1:-30}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build_dir=${2:-$source_dir/../build-fuzz}

cmake -S "$source_dir" -B "$build_dir" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELLORAN_COMPONENTS="common;Velloran.Daemon" \
    -DVELLORAN_BUILD_TESTS=OFF -DVELLORAN_BUILD_BENCH=OFF -DVELLORAN_BUILD_FUZZ=ON >/dev/null
cmake --build "$build_dir" -j6 --target velloran_fuzz_frames velloran_fuzz_json

mkdir -p "$build_dir/fuzz/artifacts"
for target in frames json; do
    corpus="$build_dir/fuzz/corpus-$target"
    mkdir -p "$corpus"
    echo "== velloran_fuzz_$target for ${seconds}s"
    "$build_dir/fuzz/velloran_fuzz_$target" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
        -seed="${FUZZ_SEED:-1}" \
        -artifact_prefix="$build_dir/fuzz/artifacts/$target-" \
        -print_final_stats=1 \
        "$corpus" "$here/corpus/$target"
done
