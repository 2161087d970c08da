#!/usr/bin/env bash
# The one test command: sets up the machine, builds the native, 64-bit Windows
# and 32-bit Windows builds, makes the packages (scripts/package.sh), and runs
# every test (native under ASan and UBSan, the Windows ones of both builds
# under Wine on virtual displays, the packages' checks) in one CTest run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-machine.sh

for preset in native win64 win32; do
  echo "== configure and build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j 2
done

# The .deb and the .zip, which the tests check.
TWINLENS_SETUP_DONE=1 bash scripts/package.sh

# One CTest run over the three builds, so the run ends with one summary. The
# two Windows builds' tests run side by side, each build in its own Wine
# session. fd 3 is the console for notes that CTest would not show, such as
# why the 32-bit tests were skipped.
mkdir -p build/all
cat >build/all/CTestTestfile.cmake <<CTEST
subdirs("$PWD/build/native")
subdirs("$PWD/build/win64")
subdirs("$PWD/build/win32")
CTEST
ctest --test-dir build/all --output-on-failure -j 2 "$@" 3>&1
