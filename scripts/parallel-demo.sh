#!/usr/bin/env bash
# Runs the README's GNU parallel recipes on generated images in nested
# folders, on this machine only, and checks that every output is byte for
# byte what `imprimo-cli embed INPUT OUTPUT` writes for the same input, at
# the same path under marked/; lists whose outputs would clash or leave the
# folder are refused before anything is written.
#   scripts/parallel-demo.sh [IMPRIMO_CLI]
# Without an argument, the release build's imprimo-cli is built and used.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [[ $# -ge 1 ]]; then
  cli=$(realpath "$1")
else
  cmake --preset release -S "$root" >/dev/null
  cmake --build --preset release -j "$(nproc)" --target imprimo-cli >/dev/null
  cli=$root/build/release/src/cli/imprimo-cli
fi
if ! command -v parallel >/dev/null; then
  echo "parallel-demo: GNU parallel is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The recipes call imprimo-cli by name, as an installed one is called.
mkdir bin && ln -s "$cli" bin/imprimo-cli
export PATH=$work/bin:$PATH
# GNU parallel asks once per user to be cited; the demo is not a publication.
mkdir -p home/.parallel && touch home/.parallel/will-cite
export HOME=$work/home

# Photos in the four formats, in nested folders, with the same name in two
# folders, a space and a newline in names; a 1-bit mark, a key file.
mkdir photos
/usr/bin/python3 "$root/tests/packaging/demo_photos.py" photos photo0 photo1 photo2 photo3 photo4 photo5 \
  "photo2 beach" 2019/x 2020/x "2020/two
lines" v1.2/y
mv photos/mark.bmp .
imprimo-cli convert -o photos --format png photos/photo1.bmp photos/photo2.bmp
imprimo-cli convert -o photos --format jpg --quality 90 photos/photo3.bmp
imprimo-cli convert -o photos --format gif photos/photo4.bmp
imprimo-cli convert photos/2020/x.bmp photos/2020/x.png
rm photos/photo1.bmp photos/photo2.bmp photos/photo3.bmp photos/photo4.bmp photos/2020/x.bmp
(umask 077 && printf 'demo key: not a secret\n' >imprimo.key)
count=$(find photos -type f -printf x | wc -c)

# The README's list and its check: outputs keep their path under photos/,
# and none may clash with another or leave the folder.
make_list() {
  (cd photos && find . -type f \( -iname '*.bmp' -o -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' \
    -o -iname '*.gif' \) -printf '%P\0' | sort -z) >photos.list
}
check_list() {  # LIST
  perl -0ne 'chomp; next unless length;
    if (m{^/} || m{(^|/)\.\.(/|\z)}) { print STDERR "$_: the path leaves photos/\n"; $bad = 1; next }
    ($out = $_) =~ s{\.[^./]*\z}{};
    if (exists $seen{$out}) { print STDERR "$seen{$out} and $_ would both be written to marked/$out.png\n"; $bad = 1 }
    $seen{$out} = $_; END { exit($bad ? 1 : 0) }' "$1"
}
make_list
check_list photos.list

# What imprimo-cli writes for each photo alone: the reference.
while IFS= read -r -d '' photo; do
  mkdir -p "reference/$(dirname "$photo")"
  imprimo-cli embed --watermark mark.bmp --key-file imprimo.key "photos/$photo" "reference/${photo%.*}.png"
done <photos.list

failed=0
check() {  # DIR: every reference output, byte for byte, at its path, and nothing else
  local dir=$1 file
  [[ $(find "$dir" -type f -printf x | wc -c) -eq $count ]] || { echo "FAIL: $dir holds $(find "$dir" -type f -printf x | wc -c) of $count files" >&2; failed=1; }
  while IFS= read -r -d '' file; do
    cmp -s "reference/$file" "$dir/$file" || { echo "FAIL: $dir/$file differs from the single output" >&2; failed=1; }
  done < <(cd reference && find . -type f -printf '%P\0')
}
images() {  # the recipe's input list: sorted, so that --resume finds the same jobs
  cat photos.list
}
joblog_runs() { tail -n +2 embed.log | wc -l; }
recipe() {  # PARALLEL OPTIONS...: the README's local recipe
  images | parallel -0 "$@" \
    'mkdir -p marked/{//} && imprimo-cli embed --watermark mark.bmp --key-file imprimo.key photos/{} marked/{.}.png'
}

# 1. A folder on this machine, interrupted: one damaged photo stops the run
#    (--halt soon,fail=1 stands in for Ctrl+C or a reboot).
mv "photos/photo2 beach.bmp" beach.bmp
head -c 300 beach.bmp >"photos/photo2 beach.bmp"
mkdir marked
set +e
recipe --jobs 1 --halt soon,fail=1 --joblog embed.log --resume 2>run1.err
status=$?
set -e
after_first=$(joblog_runs)
if [[ $status -eq 0 || $after_first -ge $count ]]; then
  echo "FAIL: the interrupted run did not stop early (exit $status, $after_first jobs)" >&2
  failed=1
fi
grep -q "photo2 beach.bmp" run1.err || { echo "FAIL: the damaged photo was not named: $(cat run1.err)" >&2; failed=1; }

# 2. Mend the photo and run the same command with --resume-failed: the failed
#    job runs again, the ones never started run, the finished ones do not.
mv beach.bmp "photos/photo2 beach.bmp"
recipe --jobs 2 --joblog embed.log --resume-failed
retried=$(($(joblog_runs) - after_first))
succeeded_before=$(tail -n +2 embed.log | head -n "$after_first" | awk -F'\t' '$7 == 0' | wc -l)
if [[ $retried -ne $((count - succeeded_before)) ]]; then
  echo "FAIL: the resumed run ran $retried jobs, $((count - succeeded_before)) were left" >&2
  failed=1
fi
# 3. Once more with --resume: nothing is left to do.
before=$(joblog_runs)
recipe --jobs 2 --joblog embed.log --resume
[[ $(joblog_runs) -eq $before ]] || { echo "FAIL: --resume ran finished jobs again" >&2; failed=1; }
check marked
echo "resumed: $after_first jobs before the stop ($succeeded_before done), $retried after"

# 4. The several-hosts command line, with this machine (":") as the only
#    host: parallel ignores the transfer options here, the command runs as
#    it does on a remote host.
mv marked local
images | parallel -0 --sshlogin 2/: --basefile mark.bmp --transferfile photos/{} --return marked/{.}.png \
  --cleanup 'mkdir -p marked/{//} && imprimo-cli embed --watermark mark.bmp --key-file imprimo.key photos/{} marked/{.}.png' \
  2> >(grep -v 'ignored as there are no remote' >&2)
check marked

# 5. Lists the check refuses before anything starts, naming the photos: two
#    photos with one output, and paths that leave the folder.
cp photos/photo0.bmp photos/photo0.png
refused() {  # MESSAGE ENTRY...
  local message=$1
  shift
  printf '%s\0' "$@" >bad.list
  if check_list bad.list 2>check.err; then
    echo "FAIL: the list $* was not refused" >&2
    failed=1
  fi
  grep -qF "$message" check.err || { echo "FAIL: the refusal of $* said: $(cat check.err)" >&2; failed=1; }
}
refused "photo0.bmp and photo0.png would both be written to marked/photo0.png" photo5.bmp photo0.bmp photo0.png
refused "../mark.bmp: the path leaves photos/" photo5.bmp ../mark.bmp
refused "/etc/passwd: the path leaves photos/" /etc/passwd
make_list
check_list photos.list 2>check.err && { echo "FAIL: the clash in photos/ was not found" >&2; failed=1; }
grep -qF "photo0.bmp and photo0.png" check.err || { echo "FAIL: the clash was not named: $(cat check.err)" >&2; failed=1; }

if [[ $failed -ne 0 ]]; then
  echo "parallel-demo: FAILED" >&2
  exit 1
fi
echo "parallel-demo: $count photos in nested folders marked through GNU parallel (interrupted, resumed, and as on remote hosts): byte-identical to imprimo-cli embed, clashing and escaping lists refused"
