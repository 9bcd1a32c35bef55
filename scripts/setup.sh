#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the peer cross-checks and the fuzz
# targets (clang with its libFuzzer runtime) need, where they are missing. Run by scripts/test.sh and scripts/demo.sh.
set -euo pipefail

# groff-base and man-db check the man pages; dpkg-dev gives cpack the package's dependencies,
# lintian checks the package; clang and its runtime build the fuzz targets; libfuse3-dev and
# fuse3 the image tool's mount; chromium, its driver and selenium run the web page in a
# browser for its tests; strace counts the server's opens of an image.
packages=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev cc1541 cbmconvert
          groff-base man-db dpkg-dev lintian file clang libclang-rt-14-dev nlohmann-json3-dev
          libcpp-httplib-dev libssl-dev pkg-config chromium chromium-driver python3-selenium strace
          libfuse3-dev fuse3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
"${sudo[@]}" apt-get update -qq || true
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
