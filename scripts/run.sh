#!/usr/bin/env bash
# Sets up, builds and plays a whole update of the bundled demo installation against the
# virtual device on 127.0.0.1.
#
# The program itself (window, command line) is not built yet. Until it is, the program's side
# of the demo update is played by updater-vdev-play, which follows the demo script's path
# through the same dialogues; the run engine that will execute the script is in the library
# and its tests.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

if [[ ${1:-} != --in-netns ]]; then
  bash scripts/setup.sh
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DUPDATER_TESTS=OFF >/dev/null
  cmake --build build/release -j"$jobs"
  # A private network namespace keeps the demo's ports free of anything else on this machine.
  if unshare -n true 2>/dev/null; then
    exec unshare -n bash -c 'ip link set lo up && exec bash scripts/run.sh --in-netns'
  fi
fi

demo=build/release/demo
tools=build/release/tools/updater-vdev
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== Demo installation: $demo"
build/release/tools/updater-lst/updater-lst check "$demo/Dev.lst"
build/release/tools/updater-lst/updater-lst check "$demo/Rev.lst"

port=$(sed -n 's/^[[:space:]]*RemotePort[[:space:]]*=[[:space:]]*\([0-9]*\).*/\1/p' "$demo/Updater.ini" | head -n 1)
echo "== Starting the virtual device on UDP 127.0.0.1:$port"
"$tools/updater-vdev" --udp "$port" --ram-map "$demo/RamMapping.ini" \
  --port-file "$work/ports" --log "$work/device.log" &
device=$!
for _ in $(seq 1 500); do
  [[ -f $work/ports ]] && break
  kill -0 "$device" 2>/dev/null || { echo "run: the virtual device did not start"; exit 1; }
  sleep 0.01
done

echo "== Playing the demo update (the program's side by updater-vdev-play; the program itself is not built yet)"
status=0
"$tools/updater-vdev-play" "$demo" || status=$?

kill -INT "$device" 2>/dev/null || true
wait "$device" || true
echo "== Device log: $(wc -l <"$work/device.log") lines; the last ones:"
tail -n 12 "$work/device.log"
exit "$status"
