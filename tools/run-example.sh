#!/usr/bin/env bash
# Builds the plug-in, the runner and the test actions (installing what is
# missing), then runs the example graph on its example table.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_BENCHMARKS=OFF
cmake --build build -j "$(nproc)"
example=examples/test_request
build/bin/quorvane run "$example/graph.xml" --in "request=$example/recipients.csv" --out "request=$example/result.csv"
echo "--- $example/result.csv"
cat "$example/result.csv"
