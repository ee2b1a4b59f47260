#!/usr/bin/env bash
# Runs the README's GNU parallel recipes on generated images, on this machine
# only, and checks that every output is byte for byte what
# `imprimo-cli embed -o DIR` writes for the same input.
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

# Photos in the four formats (one name with a space), a 1-bit mark, a key file.
mkdir photos
/usr/bin/python3 "$root/tests/packaging/demo_photos.py" photos photo0 photo1 photo2 photo3 photo4 photo5 "photo2 beach"
mv photos/mark.bmp .
imprimo-cli convert -o photos --format png photos/photo1.bmp photos/photo2.bmp
imprimo-cli convert -o photos --format jpg --quality 90 photos/photo3.bmp
imprimo-cli convert -o photos --format gif photos/photo4.bmp
rm photos/photo1.bmp photos/photo2.bmp photos/photo3.bmp photos/photo4.bmp
(umask 077 && printf 'demo key: not a secret\n' >imprimo.key)
count=$(find photos -type f | wc -l)

# What the batch form of imprimo-cli writes: the reference.
mkdir reference
imprimo-cli embed --watermark mark.bmp --key-file imprimo.key --format png -o reference photos/*

failed=0
check() {  # DIR: every reference output, byte for byte, and nothing else
  local dir=$1 file
  [[ $(find "$dir" -type f | wc -l) -eq $count ]] || { echo "FAIL: $dir holds $(ls "$dir" | wc -l) of $count files" >&2; failed=1; }
  for file in reference/*; do
    cmp -s "$file" "$dir/$(basename "$file")" || { echo "FAIL: $dir/$(basename "$file") differs from the batch output" >&2; failed=1; }
  done
}
images() {  # the recipe's input list: sorted, so that --resume finds the same jobs
  find photos -type f \( -iname '*.bmp' -o -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' -o -iname '*.gif' \) -print0 | sort -z
}
joblog_runs() { tail -n +2 embed.log | wc -l; }

# 1. A folder on this machine, interrupted: one damaged photo stops the run
#    (--halt soon,fail=1 stands in for Ctrl+C or a reboot).
mv "photos/photo2 beach.bmp" beach.bmp
head -c 300 beach.bmp >"photos/photo2 beach.bmp"
mkdir marked
set +e
images | parallel -0 --jobs 1 --halt soon,fail=1 --joblog embed.log --resume \
  imprimo-cli embed --watermark mark.bmp --key-file imprimo.key {} marked/{/.}.png 2>run1.err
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
images | parallel -0 --jobs 2 --joblog embed.log --resume-failed \
  imprimo-cli embed --watermark mark.bmp --key-file imprimo.key {} marked/{/.}.png
retried=$(($(joblog_runs) - after_first))
succeeded_before=$(tail -n +2 embed.log | head -n "$after_first" | awk -F'\t' '$7 == 0' | wc -l)
if [[ $retried -ne $((count - succeeded_before)) ]]; then
  echo "FAIL: the resumed run ran $retried jobs, $((count - succeeded_before)) were left" >&2
  failed=1
fi
# 3. Once more with --resume: nothing is left to do.
before=$(joblog_runs)
images | parallel -0 --jobs 2 --joblog embed.log --resume \
  imprimo-cli embed --watermark mark.bmp --key-file imprimo.key {} marked/{/.}.png
[[ $(joblog_runs) -eq $before ]] || { echo "FAIL: --resume ran finished jobs again" >&2; failed=1; }
check marked
echo "resumed: $after_first jobs before the stop ($succeeded_before done), $retried after"

# 4. The several-hosts command line, with this machine (":") as the only
#    host: parallel ignores the transfer options here, the command runs as
#    it does on a remote host.
images | parallel -0 --sshlogin 2/: --basefile mark.bmp --trc remote/{/.}.png \
  'mkdir -p remote && imprimo-cli embed --watermark mark.bmp --key-file imprimo.key {} remote/{/.}.png' \
  2> >(grep -v 'ignored as there are no remote' >&2)
check remote

if [[ $failed -ne 0 ]]; then
  echo "parallel-demo: FAILED" >&2
  exit 1
fi
echo "parallel-demo: $count photos marked through GNU parallel (interrupted, resumed, and as on remote hosts): byte-identical to imprimo-cli embed -o DIR"
