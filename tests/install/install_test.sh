#!/usr/bin/env bash
# Installs the build into a temporary prefix and packs it with cpack -G DEB; checks
# the programs, their man pages (rendered without a warning), the bash completions,
# the systemd unit, and the package's contents and fields; where lintian is installed,
# the package passes it without an error or a warning. Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
programs=(vesparo vesparo-image vesparo-drive vesparo-ctl)

# The unit at $1 runs the server installed at $2, and lets it open the parallel ports.
check_unit() {
  local unit=$1 program=$2
  [ -f "$unit" ] || fail "no systemd unit at $unit"
  grep -qx "ExecStart=$program .*" "$unit" || fail "the unit's ExecStart is not $program: $(grep ExecStart= "$unit")"
  # systemd matches char-NAME against the driver names of /proc/devices; the
  # parallel ports (/dev/parport*, major 99) are the ppdev driver's.
  local driver
  driver=$(awk '/^Character devices:/ {c = 1; next} /^$/ {c = 0} c && $1 == 99 {print $2}' /proc/devices)
  grep -qx "DeviceAllow=char-${driver:-ppdev} rw" "$unit" ||
    fail "the unit allows no parallel port (driver ${driver:-ppdev}): $(grep DeviceAllow= "$unit")"
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for program in "${programs[@]}"; do
  [ -x "$prefix/bin/$program" ] || fail "$program is not installed in bin/"
  page="$prefix/share/man/man1/$program.1.gz"
  [ -f "$page" ] || fail "no man page $program.1.gz"
  warnings=$(gzip -dc "$page" | groff -ww -z -man 2>&1) || fail "groff fails on $program.1"
  [ -z "$warnings" ] || fail "$program.1: $warnings"
  rendered=$(MANWIDTH=80 man -l "$page" 2>"$work/man.err") || fail "man -l fails on $program.1"
  [ -s "$work/man.err" ] && fail "man -l $program.1: $(cat "$work/man.err")"
  grep -q "^NAME" <<<"$rendered" || fail "$program.1 renders without a NAME section"
  version=$("$prefix/bin/$program" --version) || fail "installed $program --version fails"
  [[ $version == "$program "[0-9]* ]] || fail "$program --version says '$version'"
  completion="$prefix/share/bash-completion/completions/$program"
  [ -f "$completion" ] || fail "no bash completion for $program"
  bash -c "source '$completion' && complete -p $program" >/dev/null || fail "the completion of $program registers nothing"
done
check_unit "$prefix/share/doc/vesparo/examples/vesparo.service" "$prefix/bin/vesparo"

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >/dev/null) || fail "cpack -G DEB fails"
deb=$(ls "$work"/pkg/*.deb)
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/vesparo ./usr/bin/vesparo-image ./usr/bin/vesparo-drive ./usr/bin/vesparo-ctl \
            ./usr/share/man/man1/vesparo.1.gz ./usr/share/man/man1/vesparo-image.1.gz \
            ./usr/share/man/man1/vesparo-drive.1.gz ./usr/share/man/man1/vesparo-ctl.1.gz \
            ./usr/share/doc/vesparo/README.md \
            ./usr/share/doc/vesparo/copyright ./usr/share/doc/vesparo/changelog.Debian.gz \
            ./usr/share/doc/vesparo/examples/vesparo.service \
            ./usr/share/bash-completion/completions/vesparo \
            ./usr/share/bash-completion/completions/vesparo-image \
            ./usr/share/bash-completion/completions/vesparo-drive \
            ./usr/share/bash-completion/completions/vesparo-ctl; do
  grep -qE " $path\$" <<<"$contents" || fail "the package lacks $path"
done
depends=$(dpkg-deb -f "$deb" Depends)
grep -q "libc6" <<<"$depends" || fail "the package's Depends names no libc6: '$depends'"
grep -q "libstdc++6" <<<"$depends" || fail "the package's Depends names no libstdc++6: '$depends'"
description=$(dpkg-deb -f "$deb" Description)
grep -q "1541" <<<"$description" || fail "the package's description: '$description'"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ $maintainer =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "the package's Maintainer is no name and address: '$maintainer'"
dpkg-deb -x "$deb" "$work/root"
check_unit "$work/root/usr/share/doc/vesparo/examples/vesparo.service" /usr/bin/vesparo
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$work/root/usr/share/doc/vesparo/copyright" || fail "the copyright file is not in the machine-readable format"
gzip -dc "$work/root/usr/share/doc/vesparo/changelog.Debian.gz" | head -1 |
  grep -q "^vesparo ($(dpkg-deb -f "$deb" Version)) " || fail "the changelog's first entry is not this version"

if command -v lintian >/dev/null; then
  # Errors and warnings fail; informational notes do not.
  report=$(lintian --fail-on none "$deb" 2>/dev/null)
  problems=$(grep -E '^[EW]: ' <<<"$report" || true)
  [ -z "$problems" ] || fail "lintian: $problems"
else
  echo "lintian is not installed: the package is not checked by it"
fi
echo "installed and packed: $(basename "$deb")"
