#!/usr/bin/env bash
# Makes the Debian package from the build tree with cpack, as
# scripts/package.sh does, unpacks it into a temporary root and checks what
# it holds, its control fields and lintian's verdict; then installs the tree
# with cmake --install under another prefix.
#   package_test.sh BUILD_DIR VERSION
set -uo pipefail
build=$(realpath "$1") version=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)
deb=$work/out/imprimo_${version}_${arch}.deb
if [[ ! -f $deb ]]; then
  echo "FAIL: no $(basename "$deb"); cpack made: $(ls "$work/out")" >&2
  exit 1
fi

# What the package holds: these files, nothing else (no test or benchmark).
expected="usr/bin/imprimo
usr/bin/imprimo-cli
usr/share/applications/org.imprimo.Imprimo.desktop
usr/share/bash-completion/completions/imprimo-cli
usr/share/doc/imprimo/changelog.gz
usr/share/doc/imprimo/copyright
usr/share/icons/hicolor/scalable/apps/org.imprimo.Imprimo.svg
usr/share/man/man1/imprimo-cli.1.gz
usr/share/man/man1/imprimo.1.gz
usr/share/metainfo/org.imprimo.Imprimo.metainfo.xml"
root=$work/root
dpkg-deb -x "$deb" "$root"
got=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
[[ $got == "$expected" ]] || fail "package contents differ:
$(diff <(echo "$expected") <(echo "$got"))"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == imprimo ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture: $(field Architecture)"
[[ $(field Section) == graphics ]] || fail "Section: $(field Section)"
[[ $(field Maintainer) == *"<"*@*">" ]] || fail "Maintainer: $(field Maintainer)"
[[ $(field Description | wc -l) -ge 3 ]] || fail "Description has no long text"

# Depends names the package of every library the binaries need, as
# dpkg-shlibdeps finds it.
depends=" $(field Depends | tr -d ',') "
# visible --text draws with DejaVu Sans unless told otherwise.
[[ $depends == *" fonts-dejavu-core "* ]] || fail "Depends lacks fonts-dejavu-core (the default text font)"
for binary in "$root"/usr/bin/*; do
  while read -r library path; do
    owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "/usr$path" 2>/dev/null || dpkg -S "$(realpath "$path")" 2>/dev/null)
    owner=${owner%%:*}
    [[ -n $owner ]] || { fail "no package owns $path"; continue; }
    [[ $depends == *" $owner "* ]] || fail "Depends lacks $owner (for $library of $(basename "$binary"))"
  done < <(ldd "$binary" | awk '$2 == "=>" && $3 ~ /^\// {print $1, $3}' |
    grep -F -f <(readelf -d "$binary" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'))
  readelf -S "$binary" | grep -q debug_info && fail "$(basename "$binary") is not stripped"
done

# The unpacked binary runs; its man page is the one built; its changelog
# names this version.
first=$("$root/usr/bin/imprimo-cli" --version | head -n1)
[[ $first == "imprimo-cli (Imprimo) $version" ]] || fail "unpacked imprimo-cli --version: $first"
for page in imprimo imprimo-cli; do
  zcat "$root/usr/share/man/man1/$page.1.gz" | cmp -s - "$build/data/$page.1" || fail "$page.1.gz differs from the built page"
done
zcat "$root/usr/share/doc/imprimo/changelog.gz" >"$work/changelog"
[[ $(dpkg-parsechangelog -l "$work/changelog" -S Version) == "$version" ]] ||
  fail "the changelog's newest entry is not $version"

# lintian: no error. Warnings and notes are shown for the record.
lintian --display-info "$deb" >"$work/lintian.log" 2>&1
grep -v '^running with root privileges' "$work/lintian.log" || true
grep -q '^E: ' "$work/lintian.log" && fail "lintian reports errors"

# cmake --install under another prefix: the completion follows the prefix.
prefix=$work/prefix/usr/local
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install"
for path in bin/imprimo-cli share/bash-completion/completions/imprimo-cli share/man/man1/imprimo-cli.1.gz \
  share/metainfo/org.imprimo.Imprimo.metainfo.xml share/applications/org.imprimo.Imprimo.desktop; do
  [[ -e $prefix/$path ]] || fail "cmake --install: no $path"
done

[[ $failures -eq 0 ]] || exit 1
echo "package: $(basename "$deb") checked, $(wc -l <<<"$expected") files"
