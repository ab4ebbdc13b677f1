#!/usr/bin/env bash
# Sets up, builds and runs the program on the bundled demo installation against the virtual
# device on 127.0.0.1: in a window when there is a display (the update starts by itself, and
# the program closes after its final message), headless with the status lines on standard
# output when there is none.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

has_display() { [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; }

if [[ ${1:-} != --in-netns ]]; then
  bash scripts/setup.sh
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DUPDATER_TESTS=OFF >/dev/null
  cmake --build build/release -j"$jobs"
  # Headless, a private network namespace keeps the demo's ports free of anything else on this
  # machine. A window needs the session's display connection, so it stays on this machine's
  # own loopback.
  if ! has_display && unshare -n true 2>/dev/null; then
    exec unshare -n bash -c 'ip link set lo up && exec bash scripts/run.sh --in-netns'
  fi
fi

vdev=build/release/tools/updater-vdev/updater-vdev
work=$(mktemp -d)
device=
cleanup() {
  if [[ -n $device ]]; then
    kill -INT "$device" 2>/dev/null || true
    wait "$device" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The installation folder is the folder of the program file: a copy of the demo installation
# with the program beside its files (the program writes its settings file there at the end).
inst=$work/demo
cp -r build/release/demo "$inst"
ln build/release/src/app/updater "$inst/updater" 2>/dev/null ||
  cp build/release/src/app/updater "$inst/updater"
echo "== Demo installation: $inst"
build/release/tools/updater-lst/updater-lst check "$inst/Dev.lst"
build/release/tools/updater-lst/updater-lst check "$inst/Rev.lst"

port=$(sed -n 's/^[[:space:]]*RemotePort[[:space:]]*=[[:space:]]*\([0-9]*\).*/\1/p' "$inst/Updater.ini" | head -n 1)
echo "== Starting the virtual device on UDP 127.0.0.1:$port"
"$vdev" --udp "$port" --ram-map "$inst/RamMapping.ini" --port-file "$work/ports" \
  --log "$work/device.log" >"$work/device.out" &
device=$!
for _ in $(seq 1 500); do
  [[ -f $work/ports ]] && break
  kill -0 "$device" 2>/dev/null || { echo "run: the virtual device did not start"; exit 1; }
  sleep 0.01
done

status=0
if has_display; then
  echo "== Running the update in the program's window"
  (cd "$work" && "$inst/updater" -x) || status=$?
else
  echo "== Running the update headless (no display); the status lines follow"
  (cd "$work" && "$inst/updater" -s -x) | tee "$work/program.out" || status=$?
fi

kill -INT "$device" 2>/dev/null || true
wait "$device" || true
device=
summary=$(grep -o 'summary: .*' "$work/device.out" || true)
echo "== Device: $summary"

# The device's flash must hold what the script checks it for, and a headless run must have
# said so itself.
expected=$(sed -n 's/^Ke=\([0-9A-Fa-f]*\).*/\1/p' "$inst/Dev12/script.ini" | head -n 1)
if ((status != 0)); then
  echo "run: the program ended with exit code $status"
  exit "$status"
fi
if [[ $summary != *"flash checksum $expected"* ]] ||
  { [[ -f $work/program.out ]] && ! grep -q '^Program operation completed$' "$work/program.out"; }; then
  echo "run: the update did not complete (device flash checksum expected $expected)"
  echo "== Device log, the last lines:"
  tail -n 12 "$work/device.log"
  exit 1
fi
echo "== Update completed: program exit code 0, device flash checksum $expected"
