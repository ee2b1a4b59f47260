#!/usr/bin/env bash
# Installs the Debian 12 packages Imprimo needs to build, run, test and benchmark.
# Only what is missing is installed; safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  # packaging: the man pages, completion, AppStream, the Debian package and
  # the many-machines recipes, and what their tests run
  groff man-db bsdextrautils bash-completion appstream desktop-file-utils
  dpkg-dev lintian parallel python3-yaml
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev
  libgif-dev libjpeg62-turbo-dev libpng-dev nettle-dev zlib1g-dev libopencv-dev libexiv2-dev
  # TIFF, WebP (with its mux and demux libraries), HEIC and AVIF: Debian 12's
  # libheif1 carries the x265 (HEVC) and aom (AV1) encoders and the
  # libde265 and dav1d decoders itself; the tools are the benchmarks' and
  # the tests' references
  libtiff-dev libwebp-dev libheif-dev libtiff-tools webp libheif-examples
  libgtest-dev googletest libbenchmark-dev
  libjpeg-turbo-progs time imagemagick
  libqt6svg6 poppler-utils
  fonts-dejavu-core
  # the catalog of originals
  libsqlite3-dev
  # the evidence report: its signature, and the PDF checks of its tests
  libgpgme-dev gpg gpg-agent qpdf
  # bench-formats counts instructions; the fuzz targets need clang's runtime;
  # fresh-check bootstraps a clean Debian 12 root
  valgrind clang libclang-rt-14-dev debootstrap
)

# --list prints the packages, one a line, for the build's dependency guard
if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
