#!/usr/bin/env bash
# The dependency guard passes on the build as it is, and names a package the
# build uses as soon as install-deps.sh stops installing it.
#   deps_guard_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

if ! out=$(python3 "$src/scripts/check-deps.py" "$build" "$src/scripts/install-deps.sh"); then
  fail "the guard fails on the list as it is: $out"
fi

# packages the build reads directly and that no other listed package pulls in
for package in libsqlite3-dev libgif-dev nettle-dev; do
  sed -E "s/(^|[[:space:]])$package([[:space:]]|\$)/\1\2/" "$src/scripts/install-deps.sh" >"$scratch/install-deps.sh"
  if bash "$scratch/install-deps.sh" --list | grep -qx "$package"; then
    fail "could not remove $package from the scratch copy"
    continue
  fi
  if out=$(python3 "$src/scripts/check-deps.py" "$build" "$scratch/install-deps.sh"); then
    fail "without $package the guard still passes"
  elif ! grep -q "^check-deps: $package is used by the build" <<<"$out"; then
    fail "without $package the guard does not name it: $out"
  fi
done

[ "$failures" -eq 0 ] && echo "deps guard: every case passed"
exit "$failures"
