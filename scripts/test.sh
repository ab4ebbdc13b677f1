#!/usr/bin/env bash
# Sets up, builds and runs every test: the GoogleTest suites under AddressSanitizer and UBSan,
# then each libFuzzer target for a short, bounded time. Tests run in a network namespace that
# has nothing but loopback, so nothing can reach another host.
#   FUZZ_SECONDS=N   seconds per fuzz target (default 8; 0 skips fuzzing)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-8}
export FUZZ_SECONDS=$fuzz_seconds

if [[ ${1:-} != --in-netns ]]; then
  bash scripts/setup.sh
  cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_SANITIZE=ON >/dev/null
  cmake --build build/test -j"$jobs"
  if ((fuzz_seconds > 0)); then
    CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DUPDATER_FUZZ=ON >/dev/null
    cmake --build build/fuzz -j"$jobs"
  fi
  if unshare -n true 2>/dev/null; then
    exec unshare -n bash -c 'ip link set lo up && exec bash scripts/test.sh --in-netns'
  fi
  echo "test: cannot create a network namespace here; running on the host network (tests use 127.0.0.1 only)"
fi

export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
log=$(mktemp)
ctest --test-dir build/test --output-on-failure -j"$jobs" --timeout 300 | tee "$log"
passed=$(grep -oE 'tests passed, 0 tests failed out of [0-9]+' "$log" | grep -oE '[0-9]+$' || echo 0)
rm -f "$log"

if ((fuzz_seconds > 0)); then
  for fuzzer in build/fuzz/tests/fuzz/fuzz_*; do
    [[ -x $fuzzer ]] || continue
    name=$(basename "$fuzzer")
    corpus=$(mktemp -d)
    [[ -d tests/fuzz/corpus/$name ]] && cp -r "tests/fuzz/corpus/$name/." "$corpus/"
    if ! "$fuzzer" -max_total_time="$fuzz_seconds" "$corpus" >"$corpus.log" 2>&1; then
      tail -n 40 "$corpus.log"
      echo "fuzz: $name FAILED"
      exit 1
    fi
    echo "fuzz: $name $(grep -oE 'Done [0-9]+ runs in [0-9]+ second' "$corpus.log" || echo done)"
    rm -rf "$corpus" "$corpus.log"
    passed=$((passed + 1))
  done
fi
echo "total: $passed passed, 0 failed"
