#!/usr/bin/env bash
# Sets up, builds and runs every test: the Debian package, unpacked and run on the demo; the
# GoogleTest suites under AddressSanitizer and UBSan; then each libFuzzer target for a short,
# bounded time. Tests run in a network namespace that has nothing but loopback, so nothing can
# reach another host.
#
# Started as root, it runs the tests as an ordinary user (uid 65534, no groups), with a home,
# a temporary folder and a runtime folder of that user's own, because that is what a
# technician is: root passes where they fail (root opens a serial port that another program
# holds exclusively, and writes read-only files). A test that truly needs root carries the
# ctest label "needs-root" and runs apart, as root, afterwards.
#   FUZZ_SECONDS=N   seconds per fuzz target (default 8; 0 skips fuzzing)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-8}
export FUZZ_SECONDS=$fuzz_seconds
test_uid=65534

if [[ ${1:-} != --in-netns ]]; then
  bash scripts/setup.sh
  cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_SANITIZE=ON >/dev/null
  cmake --build build/test -j"$jobs"
  if ((fuzz_seconds > 0)); then
    CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DUPDATER_FUZZ=ON >/dev/null
    cmake --build build/fuzz -j"$jobs"
  fi
  # The Debian package, from a Release tree of its own: built, its manual pages and lintian
  # checked, then (below) unpacked and run as a machine that installs it would.
  bash scripts/package.sh
  debs=(build/package/updater_*.deb)

  runner=(bash scripts/test.sh --in-netns)
  user_dir=
  if [[ $(id -u) -eq 0 ]]; then
    as_user=(setpriv --reuid="$test_uid" --regid="$test_uid" --clear-groups)
    repo=$(pwd)
    if "${as_user[@]}" test -r "$repo/scripts/test.sh" -a -x "$repo/build"; then
      user_dir=$(mktemp -d /tmp/updater-test-user.XXXXXX)
      mkdir -p "$user_dir/home" "$user_dir/tmp" "$user_dir/run"
      chmod 700 "$user_dir/run"
      # The test programs write beside themselves (ctest's records, test discovery); the
      # trees are handed back afterwards.
      owner=$(stat -c %u:%g build/test)
      trees=(build/test)
      [[ -d build/fuzz ]] && trees+=(build/fuzz)
      hand_back() {
        rm -rf "$user_dir"
        chown -R "$owner" "${trees[@]}"
      }
      trap hand_back EXIT
      chown -R "$test_uid:$test_uid" "$user_dir" "${trees[@]}"
      runner=("${as_user[@]}" env HOME="$user_dir/home" TMPDIR="$user_dir/tmp"
        XDG_RUNTIME_DIR="$user_dir/run" USER=nobody LOGNAME=nobody "${runner[@]}")
    else
      echo "test: uid $test_uid cannot reach $repo (a folder on its path is closed to other users);"
      echo "test: running as root, which hides faults an ordinary user meets."
    fi
  fi

  netns=false
  if unshare -n true 2>/dev/null; then
    netns=true
  else
    echo "test: cannot create a network namespace here; running on the host network (tests use 127.0.0.1 only)"
  fi
  in_netns() {
    if $netns; then
      unshare -n bash -c 'ip link set lo up && exec "$@"' in-netns "$@"
    else
      "$@"
    fi
  }

  in_netns bash scripts/check-package.sh "${debs[0]}"

  status=0
  in_netns "${runner[@]}" || status=$?
  if [[ -n $user_dir ]]; then
    trap - EXIT
    hand_back
  fi
  root_tests=0
  if [[ $(id -u) -eq 0 ]]; then
    root_tests=$(ctest --test-dir build/test -N -L needs-root | grep -oE 'Total Tests: [0-9]+' |
      grep -oE '[0-9]+$' || echo 0)
  fi
  if ((status == 0 && root_tests > 0)); then
    echo "test: the $root_tests tests that need root, as root"
    in_netns env QT_QPA_PLATFORM=offscreen ctest --test-dir build/test -L needs-root \
      --output-on-failure --timeout 300 || status=$?
  fi
  exit "$status"
fi

export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
log=$(mktemp)
ctest --test-dir build/test --output-on-failure -j"$jobs" --timeout 300 -LE needs-root | tee "$log"
passed=$(grep -oE 'tests passed, 0 tests failed out of [0-9]+' "$log" | grep -oE '[0-9]+$' || echo 0)
rm -f "$log"

if ((fuzz_seconds > 0)); then
  for fuzzer in build/fuzz/tests/fuzz/fuzz_*; do
    [[ -x $fuzzer ]] || continue
    name=$(basename "$fuzzer")
    corpus=$(mktemp -d)
    [[ -d tests/fuzz/corpus/$name ]] && cp -r "tests/fuzz/corpus/$name/." "$corpus/"
    # A crashing input is kept in build/fuzz, which survives the run (the corpus does not).
    if ! "$fuzzer" -max_total_time="$fuzz_seconds" -artifact_prefix=build/fuzz/ "$corpus" \
      >"$corpus.log" 2>&1; then
      tail -n 40 "$corpus.log"
      echo "fuzz: $name FAILED; the input that shows it is in build/fuzz/"
      exit 1
    fi
    echo "fuzz: $name $(grep -oE 'Done [0-9]+ runs in [0-9]+ second' "$corpus.log" || echo done)"
    rm -rf "$corpus" "$corpus.log"
    passed=$((passed + 1))
  done
fi
echo "test: ran as $(id -un 2>/dev/null || id -u)"
# The closing line stays in the plain "N passed, N failed" form that CI reads.
echo "total: $passed passed, 0 failed"
