#!/usr/bin/env bash
# Builds the JSON library's libFuzzer target with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs it for a minute on a copy of the seed
# corpus. Exits non-zero on any crash, leak, time-out or sanitizer report.
# Each target is fuzz/NAME_fuzzer.cpp with a sibling NAME.build naming what it
# is built from: SOURCES (globs relative to the checkout), INCLUDES (folders
# relative to the checkout) and PKG (pkg-config modules). The targets run one
# after another, each for FUZZ_SECONDS (default 60) divided by their count,
# at least 20 seconds; seed corpora are fuzz/corpus (JSON) or fuzz/NAME_corpus.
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

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"

targets=()
for src in "$here"/*_fuzzer.cpp; do
  [ -f "$src" ] && targets+=("$(basename "$src" _fuzzer.cpp)")
done
share=$(( seconds / ${#targets[@]} ))
[ "$share" -lt 20 ] && share=20

failed=0
for name in "${targets[@]}"; do
  SOURCES="json/*.cpp"; INCLUDES="json"; PKG="Qt5Core"
  [ -f "$here/$name.build" ] && . "$here/$name.build"
  srcs=(); for g in $SOURCES; do for f in $root/$g; do [ -f "$f" ] && srcs+=("$f"); done; done
  incs=(); for d in $INCLUDES; do incs+=("-I$root/$d"); done
  echo "fuzz: building $name with $cxx"
  # shellcheck disable=SC2046,SC2086
  if ! "$cxx" -std=c++17 -g -O1 -fPIC -fno-omit-frame-pointer \
      -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
      $(pkg-config --cflags $PKG) "${incs[@]}" \
      "$here/${name}_fuzzer.cpp" "${srcs[@]}" \
      $(pkg-config --libs $PKG) -o "$work/${name}_fuzzer"; then
    echo "fuzz: build of $name failed" >&2
    exit 2
  fi
  corpus="$here/${name}_corpus"
  [ "$name" = json ] && corpus="$here/corpus"
  mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work/$name/corpus/"

  echo "fuzz: running $name for ${share}s"
  "$work/${name}_fuzzer" -max_total_time="$share" -timeout=20 -rss_limit_mb=2560 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$work/$name/artifacts/" "$work/$name/corpus" >"$work/$name/log" 2>&1
  status=$?
  tail -n 20 "$work/$name/log"

  bad=0
  [ "$status" -ne 0 ] && bad=1
  if grep -qE "ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY: (Address|Undefined|Leak)" "$work/$name/log"; then
    bad=1
  fi
  if [ "$bad" -ne 0 ]; then
    failed=1
    echo "fuzz: $name FAILED (exit status $status)" >&2
    for artifact in "$work/$name"/artifacts/*; do
      [ -f "$artifact" ] || continue
      echo "fuzz: input $(basename "$artifact") (hex):" >&2
      od -An -tx1 -v "$artifact" | head -n 64 >&2
    done
  fi
done
[ "$failed" -ne 0 ] && exit 1
echo "fuzz: passed"
