#!/usr/bin/env bash
# The demo: builds everything, creates a fresh image, starts the server against the
# virtual drive over a virtual cable and runs a short scripted session: connect, format
# the disk, list it, write a sector and read it back, list the available images, switch
# to another image and list that one, quit. Shows both sides' output.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
echo "== Building the programs in build/ (about a minute the first time)"
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)"
echo

bin=$PWD/build/bin
rm -rf demo
mkdir demo
# A second disk to switch to, with two entries in its directory.
"$bin/vesparo-image" create demo/GAMES.D64 --label "GAMES" --id "GM 2A" >/dev/null
"$bin/vesparo-image" add demo/GAMES.D64 "PAC-MAN" >/dev/null
"$bin/vesparo-image" add demo/GAMES.D64 "BOULDER DASH" >/dev/null

echo "== Starting the server on a fresh image demo/DEMO.D64, cable demo/demo.cable"
(cd demo && exec "$bin/vesparo" --cable=demo.cable /P1 /D1541 /FDEMO.D64 </dev/null >server.log 2>&1) &
server=$!
for _ in $(seq 50); do [ -e demo/demo.cable ] && break; sleep 0.1; done

echo "== The drive's side (vesparo-drive running scripts/demo-session.txt)"
"$bin/vesparo-drive" --cable=demo/demo.cable --timeout 10 scripts/demo-session.txt
status=0
wait "$server" || status=$?

echo
echo "== The server's trace (demo/server.log), exit code $status"
cat demo/server.log
echo
