#!/usr/bin/env bash
# --version of imprimo-cli and imprimo: the project's version, and exactly the
# main libraries each binary links directly, with the versions installed.
#   version_test.sh VERSION IMPRIMO_CLI [IMPRIMO]
set -euo pipefail
version=$1
shift
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# soname prefix, name printed by --version, how to find the installed version
libraries=(
  "libQt6Core.so|Qt|pkg-config --modversion Qt6Core"
  "libjpeg.so|libjpeg-turbo|pkg-config --modversion libjpeg"
  "libpng16.so|libpng|pkg-config --modversion libpng"
  "libgif.so|giflib|dpkg-query -W -f='\${Version}' libgif7"
  "libz.so|zlib|pkg-config --modversion zlib"
  "libnettle.so|Nettle|pkg-config --modversion nettle"
  "libexiv2.so|exiv2|pkg-config --modversion exiv2"
  "libopencv_core.so|OpenCV|pkg-config --modversion opencv4"
  "libtiff.so|libtiff|pkg-config --modversion libtiff-4"
  "libwebp.so|libwebp|pkg-config --modversion libwebp"
  "libheif.so|libheif|pkg-config --modversion libheif"
)

for binary in "$@"; do
  program=$(basename "$binary")
  # No display at all: the GUI must answer before it needs one.
  if ! output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$binary" --version 2>&1); then
    fail "$program --version exited non-zero: $output"
    continue
  fi
  first=$(head -n1 <<<"$output")
  [[ $first == "$program (Imprimo) $version" ]] || fail "$program: first line '$first'"
  needed=$(readelf -d "$binary" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
  for entry in "${libraries[@]}"; do
    IFS='|' read -r soname name query <<<"$entry"
    listed=$(sed -n "s/^  $name \(.*\)/\1/p" <<<"$output")
    if grep -q "^$soname" <<<"$needed"; then
      installed=$(eval "$query" 2>/dev/null || true)
      # Debian versions may carry an epoch or a revision: 1:1.2.13.dfsg-1.
      installed=${installed#*:}
      if [[ -z $listed ]]; then
        fail "$program links $soname but --version does not name $name"
      elif [[ $installed != "$listed"* ]]; then
        fail "$program: $name $listed, but $installed is installed"
      fi
    elif [[ -n $listed ]]; then
      fail "$program names $name $listed but does not link $soname"
    fi
  done
  grep -q '^Licence: GPL-3.0-or-later,' <<<"$output" || fail "$program --version does not state the licence"
  echo "$program: $(grep -c '^  ' <<<"$output") libraries listed"
done

# Any other first argument is still refused as before.
if "$1" --versions >/dev/null 2>&1; then
  fail "imprimo-cli --versions was accepted"
fi

[[ $failures -eq 0 ]] || exit 1
echo "version: all checks passed"
