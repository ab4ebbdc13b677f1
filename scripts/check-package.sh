#!/usr/bin/env bash
# Checks a built package as a machine that installs it would meet it: unpacked with
# dpkg-deb -x into a temporary root, every tool with its manual page, the manual pages read by
# man, updater-ports run, the demo update run headless from share/updater/demo (through its
# link to the program) against the unpacked updater-vdev on 127.0.0.1, and updater-check on the
# demo, statically and in a dry run.
# Started as root, the unpacked files stay root's, as installed ones are, and the programs run
# as uid 65534, so the demo meets a read-only installation as a user does.
#   bash scripts/check-package.sh build/package/updater_*.deb
set -euo pipefail
deb=$(realpath "$1")
user_uid=65534

root=$(mktemp -d /tmp/updater-package.XXXXXX)
work=$(mktemp -d /tmp/updater-package-work.XXXXXX)
device=
cleanup() {
  if [[ -n $device ]]; then
    kill -INT "$device" 2>/dev/null || true
    wait "$device" 2>/dev/null || true
  fi
  rm -rf "$root" "$work"
}
trap cleanup EXIT
chmod 755 "$root"
dpkg-deb -x "$deb" "$root"

as_user=()
if [[ $(id -u) -eq 0 ]]; then
  as_user=(setpriv --reuid="$user_uid" --regid="$user_uid" --clear-groups)
  chown "$user_uid:$user_uid" "$work"
fi
fail() {
  echo "check-package: $*"
  exit 1
}

# The layout: the program out of PATH, every tool in bin with its manual page, the demo
# linking the program.
program=$root/usr/lib/updater/updater
demo=$root/usr/share/updater/demo
man1=$root/usr/share/man/man1
[[ -x $program ]] || fail "no program usr/lib/updater/updater"
[[ -L $demo/updater && $(readlink -f "$demo/updater") == "$program" ]] ||
  fail "share/updater/demo/updater is not a link to the program"
[[ -f $root/usr/share/applications/updater-demo.desktop ]] || fail "no desktop entry"
[[ -f $root/usr/share/icons/hicolor/scalable/apps/updater.svg ]] || fail "no icon"
tools=0
for tool in "$root"/usr/bin/*; do
  [[ -f $man1/$(basename "$tool").1.gz ]] || fail "$(basename "$tool") has no manual page"
  tools=$((tools + 1))
done
((tools >= 7)) || fail "only $tools tools in usr/bin"
for page in "$man1"/*.1.gz; do
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 "${as_user[@]}" man --warnings -l "$page" 2>"$work/man.err") ||
    fail "man cannot read $(basename "$page")"
  [[ ! -s $work/man.err ]] || fail "$(basename "$page"): $(cat "$work/man.err")"
  [[ $text == *"EXIT STATUS"* ]] || fail "$(basename "$page") has no exit status section"
done
[[ -f $man1/updater.1.gz ]] || fail "no manual page updater(1)"
echo "check-package: $tools tools, $(ls "$man1" | wc -l) manual pages, the demo links the program"

"${as_user[@]}" env -u UPDATER_DEVICEMAP "$root/usr/bin/updater-ports" >"$work/ports.out" ||
  fail "updater-ports failed"
grep -q '^Serial device map: ' "$work/ports.out" || fail "updater-ports listed nothing"

# The demo update, headless, with a settings file of its own on 127.0.0.1.
"${as_user[@]}" "$root/usr/bin/updater-vdev" --udp 0 --ram-map "$demo/RamMapping.ini" \
  --port-file "$work/ports" --log "$work/device.log" >"$work/device.out" &
device=$!
for _ in $(seq 1 500); do
  [[ -s $work/ports ]] && break
  kill -0 "$device" 2>/dev/null || fail "the virtual device did not start"
  sleep 0.01
done
port=$(sed -n 's/^udp //p' "$work/ports")
[[ -n $port ]] || fail "the virtual device gave no UDP port"
# The program's own port: the one after the device's (a private network namespace has nothing
# else on it).
local_port=$((port < 65535 ? port + 1 : port - 1))
printf '[Config]\r\nCOMPort=COM1\r\nConType=2\r\nRemoteIP=127.0.0.1\r\nRemotePort=%s\r\nLocalPort=%s\r\n' \
  "$port" "$local_port" >"$work/station.ini"
status=0
(cd "$work" && "${as_user[@]}" env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
  UPDATER_DEVICEMAP="$work/devicemap" UPDATER_REGISTRY="$work/no-registry.reg" \
  timeout 300 "$demo/updater" -s -x -c="$work/station.ini") >"$work/program.out" \
  2>"$work/program.err" || status=$?
kill -INT "$device" 2>/dev/null || true
wait "$device" || true
device=
expected=$(sed -n 's/^Ke=\([0-9A-Fa-f]*\).*/\1/p' "$demo/Dev12/script.ini" | head -n 1)
if ((status != 0)) || ! grep -q '^Program operation completed$' "$work/program.out" ||
  ! grep -q "flash checksum $expected" "$work/device.out"; then
  echo "== program (exit status $status):"
  tail -n 20 "$work/program.out"
  cat "$work/program.err"
  echo "== device:"
  tail -n 12 "$work/device.log"
  fail "the demo update from the unpacked package did not complete"
fi
echo "check-package: the demo update from the unpacked package completed (device flash checksum $expected)"

# The installed checker finds the demo clean, and its dry run finds the program (out of PATH)
# and the virtual device from usr/bin.
"${as_user[@]}" "$root/usr/bin/updater-check" "$demo" >"$work/check.out" 2>&1 || {
  cat "$work/check.out"
  fail "updater-check does not find the installed demo clean"
}
"${as_user[@]}" env TMPDIR="$work" "$root/usr/bin/updater-check" "$demo" --simulate --type 14 \
  --revision 3 >"$work/simulate.out" 2>&1 || {
  cat "$work/simulate.out"
  fail "the dry run of the installed updater-check did not complete"
}
echo "check-package: updater-check finds the demo clean, and its dry run completes"
