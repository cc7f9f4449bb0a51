#!/usr/bin/env bash
# Builds the benchmark programs and prints where: in build-bench/ (Release),
# or in BENCH_BUILD_DIR when set (scripts/test's quick runs use its own tree).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -n "${BENCH_BUILD_DIR:-}" ]]; then
  cmake -S "$root" -B "$BENCH_BUILD_DIR" -DTAMSEL_BENCH=ON >/dev/null
  cmake --build "$BENCH_BUILD_DIR" -j "$(nproc)" --target "$@" >/dev/null
  cd "$BENCH_BUILD_DIR" && pwd
  exit
fi
cmake -S "$root" -B "$root/build-bench" -DTAMSEL_BENCH=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build-bench" -j "$(nproc)" --target "$@" >/dev/null
echo "$root/build-bench"
