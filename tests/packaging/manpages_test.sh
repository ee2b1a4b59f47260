#!/usr/bin/env bash
# The man pages render without a warning, have the sections a user looks
# for, and document every option each subcommand's --help lists.
#   manpages_test.sh MANDIR IMPRIMO_CLI SOURCE_DIR
set -euo pipefail
mandir=$1 cli=$2 source=$3
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
export LC_ALL=C.UTF-8

check_warnings() {  # any warning of groff or man fails the test
  local page=$1 warnings
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  [[ -z $warnings ]] || fail "groff on $(basename "$page"): $warnings"
  warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "man on $(basename "$page"): $warnings"
}
# Plain text without hyphenation and with long lines, so that no option
# name is broken across lines.
render() { groff -man -Tutf8 -rHY=0 -rLL=250n "$1" 2>/dev/null | col -bx; }

# The text of one section (a heading at column 0) or subsection (3 spaces).
section() {
  awk -v want="$2" -v indent="$3" '
    /^[^ ]/ || /^   [^ ]/ {
      heading = $0; sub(/^ */, "", heading)
      level = ($0 ~ /^ /) ? "   " : ""
      if (inside && length(level) <= length(indent)) inside = 0
      if (heading == want && level == indent) { inside = 1; next }
    }
    inside' <<<"$1"
}

check_warnings "$mandir/imprimo-cli.1"
check_warnings "$mandir/imprimo.1"
cli_page=$(render "$mandir/imprimo-cli.1")
gui_page=$(render "$mandir/imprimo.1")

for name in NAME SYNOPSIS DESCRIPTION COMMANDS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
  [[ -n $(section "$cli_page" "$name" "") ]] || fail "imprimo-cli(1) has no $name section"
done
for name in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
  [[ -n $(section "$gui_page" "$name" "") ]] || fail "imprimo(1) has no $name section"
done

# Every option of every subcommand, in that subcommand's own section.
commands=$("$cli" --help | awk '/^Commands:/ {on = 1; next} on && !NF {exit} on {print $1}')
[[ -n $commands ]] || fail "imprimo-cli --help lists no commands"
for command in $commands; do
  text=$(section "$cli_page" "$command" "   ")
  if [[ -z $text ]]; then
    fail "imprimo-cli(1) has no section for $command"
    continue
  fi
  for option in $("$cli" "$command" --help | grep -oE '^  (-[a-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+'); do
    [[ $option == --help ]] && continue
    grep -qE -- "(^|[^a-z-])$option([^a-z-]|$)" <<<"$text" || fail "imprimo-cli(1), $command: $option is missing"
  done
done
for exit_status in 0 1 2; do
  grep -qE "^       $exit_status( |$)" <<<"$(section "$cli_page" "EXIT STATUS" "")" ||
    fail "imprimo-cli(1): exit status $exit_status is not described"
done
grep -q IMPRIMO_KEY <<<"$(section "$cli_page" ENVIRONMENT "")" || fail "imprimo-cli(1): IMPRIMO_KEY missing"

# The settings file is where QSettings puts it for the names the code sets.
organisation=$(sed -n 's/.*setOrganizationName(QStringLiteral("\([^"]*\)")).*/\1/p' "$source/src/app/imprimo.cpp")
application=$(sed -n 's/.*setApplicationName(QStringLiteral("\([^"]*\)")).*/\1/p' "$source/src/app/imprimo.cpp")
[[ -n $organisation && -n $application ]] || fail "cannot find the QSettings names in src/app/imprimo.cpp"
grep -qF "~/.config/$organisation/$application.conf" <<<"$(section "$gui_page" FILES "")" ||
  fail "imprimo(1) FILES does not name ~/.config/$organisation/$application.conf"
for option in --open --print --version; do
  grep -q -- "$option" <<<"$(section "$gui_page" OPTIONS "")" || fail "imprimo(1): $option missing"
done

[[ $failures -eq 0 ]] || exit 1
echo "man pages: all checks passed ($(wc -w <<<"$commands") commands)"
