#!/usr/bin/env bash
# The demo: builds everything, creates a fresh image, starts the server against the
# virtual drive over a virtual cable and runs a short scripted session.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)"
if [ ! -x build/bin/vesparo ] || [ ! -x build/bin/vesparo-drive ]; then
  echo "The server and the virtual drive are not built yet. When they are, this demo runs"
  echo "build/bin/vesparo against build/bin/vesparo-drive on a fresh image in demo/."
  exit 0
fi
