#!/usr/bin/env bash
# Builds the Debian package from a Release tree of its own (build/package: no tests, no
# benchmarks), checks its manual pages with man and the package with lintian, and prints the
# package's path on the last line. Install it with `sudo apt install ./build/package/updater_*.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
tree=build/package

bash scripts/setup.sh
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUPDATER_TESTS=OFF \
  -DUPDATER_BENCH=OFF >/dev/null
cmake --build "$tree" -j"$jobs"
rm -f "$tree"/updater_*.deb
(cd "$tree" && cpack -G DEB >/dev/null)
debs=("$tree"/updater_*.deb)
deb=${debs[0]}
[[ -f $deb ]] || { echo "package: cpack made no package"; exit 1; }

# Every page must format without a warning from man and the formatter.
pages=("$tree"/man/*.1)
[[ -f ${pages[0]} ]] || { echo "package: no manual pages (is scdoc installed?)"; exit 1; }
for page in "${pages[@]}"; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || echo "man failed")
  if [[ -n $warnings ]]; then
    echo "package: $(basename "$page"): $warnings"
    exit 1
  fi
done

if ! command -v lintian >/dev/null; then
  echo "package: installing lintian"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends lintian >/dev/null
fi
# Errors fail the package; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$deb"
echo "package: $deb"
