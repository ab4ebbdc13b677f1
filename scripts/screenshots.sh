#!/usr/bin/env bash
# Takes the screenshots in docs/screenshots/ of the real widgets on a real X server (Xvfb): the
# main window idle, in debug colour and running with both bars moving (the last one needs the
# virtual device), each dialog and a message box.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/setup.sh
if ! command -v Xvfb >/dev/null; then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends xvfb
fi

build=build/screenshots
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$jobs" --target updater-screenshots updater-vdev demo

# A display of our own, whatever the session has.
n=90
while [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]]; do n=$((n + 1)); done
display=:$n
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
runtime=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$runtime"' EXIT
for _ in $(seq 1 200); do
  [[ -e /tmp/.X11-unix/X$n ]] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "screenshots: Xvfb did not start"; exit 1; }
  sleep 0.05
done

env -u WAYLAND_DISPLAY DISPLAY="$display" QT_QPA_PLATFORM=xcb \
  UPDATER_TEST_TOOLS="$PWD/$build/tools" UPDATER_REGISTRY=/nonexistent XDG_RUNTIME_DIR="$runtime" \
  "$build/tests/app/updater-screenshots" docs/screenshots "$build/demo"
