#!/usr/bin/env bash
# The bash completions against the built programs: commands and options come from
# the programs' own help, values and files where an option or argument takes one.
# Usage: completion_test.sh SOURCE_DIR BIN_DIR
set -uo pipefail
source_dir=$1
bin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir games
touch GAMES.D64 demo.cable
failures=0

# expect PROGRAM "WORDS OF THE LINE" "EXPECTED CANDIDATES": the cursor is on the last
# word (an empty last word when the line ends with a space).
expect() {
  local program=$1 line=$2 expected got
  expected=$(tr ' ' '\n' <<<"$3" | sort | tr '\n' ' ')
  got=$(bash --norc --noprofile -c '
    source "$1/contrib/bash-completion/$2"
    compopt() { :; }
    read -ra COMP_WORDS <<<"$4"
    [[ $4 == *" " ]] && COMP_WORDS+=("")
    COMP_WORDS[0]=$3/$2
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    "$(complete -p "$2" | sed -E "s/.*-F ([^ ]+) .*/\1/")"
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$source_dir" "$program" "$bin" "$line")
  if [ "$got" != "$expected" ]; then
    echo "FAIL: '$line' completes to '$got', expected '$expected'" >&2
    failures=$((failures + 1))
  fi
}

expect vesparo "vesparo --ca" "--cable="
expect vesparo "vesparo --no" "--no-sync"
expect vesparo "vesparo --direct" "--direct-io --direct-io="
expect vesparo "vesparo /p" "/P1 /P2 /P3"
expect vesparo "vesparo /d" "/D1541"
expect vesparo "vesparo /FGA" "/FGAMES.D64"
expect vesparo "vesparo --cable = de" "demo.cable"
expect vesparo "vesparo --root g" "games"
expect vesparo "vesparo --he" "--help"
expect vesparo "vesparo --gp" "--gpio --gpio= --gpio-map="
expect vesparo "vesparo --swap GA" "GAMES.D64"
expect vesparo "vesparo --control = de" "demo.cable"
expect vesparo "vesparo --web-token de" "demo.cable"
expect vesparo "vesparo --web " ""
expect vesparo-image "vesparo-image cr" "create"
expect vesparo-image "vesparo-image ext" "extract"
expect vesparo-image "vesparo-image --v" "--version"
expect vesparo-image "vesparo-image create --k" "--kind"
expect vesparo-image "vesparo-image create --kind 15" "1541 1571 1581"
expect vesparo-image "vesparo-image scratch --fo" "--force"
expect vesparo-image "vesparo-image validate --f" "--fix"
expect vesparo-image "vesparo-image find --type p" "PRG"
expect vesparo-image "vesparo-image find --type " "DEL DIR PRG REL SEQ USR any"
expect vesparo-image "vesparo-image write --type " "PRG SEQ USR"
expect vesparo-image "vesparo-image copy --source-kind 15" "1541 1571 1581"
expect vesparo-image "vesparo-image create --tracks " ""
expect vesparo-image "vesparo-image info GA" "GAMES.D64"
expect vesparo-drive "vesparo-drive --ca" "--cable"
expect vesparo-drive "vesparo-drive --cable de" "demo.cable"
expect vesparo-drive "vesparo-drive --cable demo.cable GA" "GAMES.D64"
expect vesparo-ctl "vesparo-ctl ne" "next"
expect vesparo-ctl "vesparo-ctl --js" "--json"
expect vesparo-ctl "vesparo-ctl mount GA" "GAMES.D64"
expect vesparo-ctl "vesparo-ctl --socket de" "demo.cable"
expect vesparo-ctl "vesparo-ctl --socket = de" "demo.cable"
expect vesparo-ctl "vesparo-ctl --socket = demo.cable ne" "next"
expect vesparo-ctl "vesparo-ctl cd ga" "games"

# Every command the tool lists is offered.
listed=$(COLUMNS=1000 "$bin/vesparo-image" --help | sed -n '/^Subcommands:/,$s/^  \([a-z][a-z]*\) .*/\1/p' | sort | tr '\n' ' ')
expect vesparo-image "vesparo-image " "${listed% } --help --version -h"

[ "$failures" -eq 0 ] || exit 1
echo "completions answer"
