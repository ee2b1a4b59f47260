#!/usr/bin/env bash
# Drives the bash completion of imprimo-cli as bash does, in a
# non-interactive shell, and holds its option lists to the real --help.
#   completion_test.sh COMPLETION_FILE IMPRIMO_CLI
set -uo pipefail
completion=$(realpath "$1") cli=$(realpath "$2")
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

source /usr/share/bash-completion/bash_completion || { echo "bash-completion is not installed" >&2; exit 1; }
source "$completion"
[[ $(complete -p imprimo-cli) == *"-F _imprimo_cli"* ]] || fail "the completion does not register for imprimo-cli"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir photos
touch a.png B.JPG c.Jpeg d.gif e.bmp notes.txt key.txt 'with space.png' photos/inner.png old.pdf

# Completes LINE (the cursor at its end) and prints COMPREPLY one a line.
complete_line() {
  local line=$1
  COMP_LINE=$line
  COMP_POINT=${#line}
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _imprimo_cli imprimo-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

# line | exactly these words (sorted, space-separated; "" for none)
cases=(
  "imprimo-cli |--help --version apply catalog convert embed extract identify payload robustness visible"
  "imprimo-cli catalog |--help add check list remove"
  "imprimo-cli catalog add --r|--recursive"
  "imprimo-cli identify --catalog |B.JPG a.png c.Jpeg d.gif e.bmp key.txt notes.txt old.pdf photos with space.png"
  "imprimo-cli apply --re|--recursive --resize"
  "imprimo-cli apply --logo |B.JPG a.png c.Jpeg d.gif e.bmp photos with space.png"
  "imprimo-cli apply --tile |B.JPG a.png c.Jpeg d.gif e.bmp photos with space.png"
  "imprimo-cli e|embed extract"
  "imprimo-cli embed --th|--threads"
  "imprimo-cli extract --|--align --case-ref --catalog --examiner --found-at --found-on --help --json --key-file --original --owner --report --resize --sign --threads --watermark"
  "imprimo-cli extract --report |old.pdf photos"
  "imprimo-cli identify --verify --report |photos"
  "imprimo-cli payload --|--help --key-file --watermark"
  "imprimo-cli convert --s|--strip --subsampling"
  "imprimo-cli visible --t|--text --text-size --tile"
  "imprimo-cli visible --position bottom|bottom-center bottom-left bottom-right"
  "imprimo-cli visible --position Top-R|top-right"
  "imprimo-cli visible --position=middle-c|middle-center"
  "imprimo-cli embed --subsampling |420 422 444"
  "imprimo-cli convert -o out --format |avif bmp gif heic heif jfif jpe jpeg jpg png tif tiff webp"
  "imprimo-cli convert |B.JPG a.png c.Jpeg d.gif e.bmp photos with space.png"
  "imprimo-cli extract --original |B.JPG a.png c.Jpeg d.gif e.bmp photos with space.png"
  "imprimo-cli embed photos/|photos/inner.png"
  "imprimo-cli embed --key-file |B.JPG a.png c.Jpeg d.gif e.bmp key.txt notes.txt old.pdf photos with space.png"
  "imprimo-cli embed -o |photos"
  "imprimo-cli visible --text |"
  "imprimo-cli visible --intensity |"
  "imprimo-cli payload --watermark e.bmp |"
  "imprimo-cli visible --tile |B.JPG a.png c.Jpeg d.gif e.bmp photos with space.png"
)
for entry in "${cases[@]}"; do
  line=${entry%%|*}
  want=${entry#*|}
  got=$(complete_line "$line" | paste -sd' ' -)
  [[ $got == "$want" ]] || fail "'$line': got '$got', want '$want'"
done

# Each option of each subcommand's --help is offered, and each position name
# and format offered is one the program accepts.
commands=$("$cli" --help | awk '/^Commands:/ {on = 1; next} on && !NF {exit} on {print $1}')
[[ -n $commands ]] || fail "imprimo-cli --help lists no commands"
for command in $commands; do
  offered=" $(complete_line "imprimo-cli $command -" | paste -sd' ' -) "
  for option in $("$cli" "$command" --help | grep -oE '^  (-[a-z], )?--[a-z-]+' | grep -oE -- '-[a-z-]+'); do
    [[ $offered == *" $option "* ]] || fail "imprimo-cli $command: $option is not completed"
  done
done
for position in $(complete_line "imprimo-cli visible --position "); do
  if [[ $("$cli" visible --position "$position" 2>&1) == *"--position takes"* ]]; then
    fail "--position $position is completed but refused"
  fi
done
for format in $(complete_line "imprimo-cli convert --format "); do
  if [[ $("$cli" convert --format "$format" -o . a.png 2>&1) == *"--format"* ]]; then
    fail "--format $format is completed but refused"
  fi
done

[[ $failures -eq 0 ]] || exit 1
echo "completion: all checks passed (${#cases[@]} lines, $(wc -w <<<"$commands") commands)"
