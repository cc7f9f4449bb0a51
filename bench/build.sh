#!/usr/bin/env bash
# Builds the benchmark programs in build-bench/ (Release) and prints where.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build-bench" -DTAMSEL_BENCH=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build-bench" -j "$(nproc)" --target "$@" >/dev/null
echo "$root/build-bench"
