#!/usr/bin/env bash
# Installs the build into a temporary prefix and packs it with cpack -G DEB; checks
# the programs, their man pages (rendered without a warning) and the package's
# contents and fields. Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for program in vesparo vesparo-image vesparo-drive vesparo-ctl; do
  [ -x "$work/prefix/bin/$program" ] || fail "$program is not installed in bin/"
  page="$work/prefix/share/man/man1/$program.1"
  [ -f "$page" ] || fail "no man page $program.1"
  warnings=$(groff -ww -z -man "$page" 2>&1) || fail "groff fails on $program.1"
  [ -z "$warnings" ] || fail "$program.1: $warnings"
  rendered=$(MANWIDTH=80 man -l "$page" 2>"$work/man.err") || fail "man -l fails on $program.1"
  [ -s "$work/man.err" ] && fail "man -l $program.1: $(cat "$work/man.err")"
  grep -q "^NAME" <<<"$rendered" || fail "$program.1 renders without a NAME section"
  version=$("$work/prefix/bin/$program" --version) || fail "installed $program --version fails"
  [[ $version == "$program "[0-9]* ]] || fail "$program --version says '$version'"
done

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >/dev/null) || fail "cpack -G DEB fails"
deb=$(ls "$work"/pkg/*.deb)
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/vesparo ./usr/bin/vesparo-image ./usr/bin/vesparo-drive ./usr/bin/vesparo-ctl \
            ./usr/share/man/man1/vesparo.1 ./usr/share/man/man1/vesparo-image.1 \
            ./usr/share/man/man1/vesparo-drive.1 ./usr/share/man/man1/vesparo-ctl.1 ./usr/share/doc/vesparo/README.md \
            ./usr/share/doc/vesparo/examples/vesparo.service; do
  grep -qE " $path(\.gz)?\$" <<<"$contents" || fail "the package lacks $path"
done
depends=$(dpkg-deb -f "$deb" Depends)
grep -q "libc6" <<<"$depends" || fail "the package's Depends names no libc6: '$depends'"
grep -q "libstdc++6" <<<"$depends" || fail "the package's Depends names no libstdc++6: '$depends'"
description=$(dpkg-deb -f "$deb" Description)
grep -q "1541" <<<"$description" || fail "the package's description: '$description'"
echo "installed and packed: $(basename "$deb")"
