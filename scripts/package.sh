#!/usr/bin/env bash
# Makes the packages in build/packages/:
#   twinlens-diff_VERSION_amd64.deb   twinlens-diff and its manual page, from an
#                                     optimised build without sanitizers
#                                     (the linux-release preset)
#   twinlens-VERSION-windows.zip      64-bit/ and 32-bit/ twinlens.exe and
#                                     twinlens-diff.exe, and the README
# Sets up the machine first unless TWINLENS_SETUP_DONE is set (scripts/test.sh
# has just done it).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ -z ${TWINLENS_SETUP_DONE:-} ]]; then
  bash scripts/setup-machine.sh
fi

for preset in linux-release win64 win32; do
  echo "== configure and build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j 2
done

echo "== packages"
rm -rf build/packages
cpack --preset deb >/dev/null
cpack --preset zip >/dev/null
ls -l build/packages/*.deb build/packages/*.zip
