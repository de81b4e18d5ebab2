#!/usr/bin/env bash
# Builds the JSON library's libFuzzer target with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs it for a minute on a copy of the seed
# corpus. Exits non-zero on any crash, leak, time-out or sanitizer report.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
seconds="${FUZZ_SECONDS:-60}"

cxx="${CXX_FUZZ:-}"
if [ -z "$cxx" ]; then
  for candidate in clang++ clang++-14; do
    if command -v "$candidate" >/dev/null 2>&1; then cxx="$candidate"; break; fi
  done
fi
if [ -z "$cxx" ]; then
  echo "fuzz: clang++ not found" >&2
  exit 2
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "fuzz: building with $cxx"
# shellcheck disable=SC2046
if ! "$cxx" -std=c++17 -g -O1 -fPIC -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    $(pkg-config --cflags Qt5Core) -I"$root/json" \
    "$here/json_fuzzer.cpp" "$root"/json/*.cpp \
    $(pkg-config --libs Qt5Core) -o "$work/json_fuzzer"; then
  echo "fuzz: build failed" >&2
  exit 2
fi

cp -r "$here/corpus" "$work/corpus"
mkdir -p "$work/artifacts"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"

echo "fuzz: running for ${seconds}s"
"$work/json_fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1
status=$?
tail -n 40 "$work/log"

failed=0
[ "$status" -ne 0 ] && failed=1
if grep -qE "ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY: (Address|Undefined|Leak)" "$work/log"; then
  failed=1
fi
if [ "$failed" -ne 0 ]; then
  echo "fuzz: FAILED (exit status $status)" >&2
  for artifact in "$work"/artifacts/*; do
    [ -f "$artifact" ] || continue
    echo "fuzz: input $(basename "$artifact") (hex):" >&2
    od -An -tx1 -v "$artifact" | head -n 64 >&2
  done
  exit 1
fi
echo "fuzz: passed"
