#!/usr/bin/env bash
# Runs the README's two set-up commands as a new user would, on a freshly
# bootstrapped Debian 12 root (minbase, with git), from a clone of this
# checkout's HEAD (commit first: uncommitted changes are not in the clone):
#   1. scripts/run.sh, which must install, build and start the application
#      and keep it running (offscreen) until it is stopped;
#   2. scripts/test.sh, which must pass every test.
# The bootstrapped root is cached (FRESH_CACHE, default ~/.cache/imprimo-fresh)
# and copied anew for every run, so nothing of a previous run is left in it.
# Needs root, debootstrap and Debian's mirror; takes about an hour on 2 cores.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-check: needs root (debootstrap, chroot and mounts)" >&2
  exit 2
fi
command -v debootstrap >/dev/null || bash scripts/install-deps.sh

cache=${FRESH_CACHE:-$HOME/.cache/imprimo-fresh}
mirror=${FRESH_MIRROR:-http://deb.debian.org/debian}
base=$cache/bookworm-minbase.tar
mkdir -p "$cache"
if [ ! -s "$base" ]; then
  echo "fresh-check: bootstrapping Debian 12 (minbase) into the cache" >&2
  staging=$(mktemp -d "$cache/bootstrap.XXXXXX")
  debootstrap --variant=minbase --include=git,ca-certificates bookworm "$staging" "$mirror" >&2
  cat >"$staging/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${FRESH_SECURITY_MIRROR:-http://deb.debian.org/debian-security} bookworm-security main
EOF
  rm -rf "$staging"/var/cache/apt/archives/*.deb
  chmod 755 "$staging"
  tar -C "$staging" -cf "$base.partial" .
  mv "$base.partial" "$base"
  rm -rf "$staging"
fi

root=$(mktemp -d "$cache/root.XXXXXX")
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  # whatever the chroot still runs (the application, a test) ends with it
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -9 "${p#/proc/}" 2>/dev/null || true
  done
  for m in dev/pts dev/shm dev proc sys; do
    mountpoint -q "$root/$m" && umount -l "$root/$m"
  done
  [ -n "${FRESH_KEEP:-}" ] || rm -rf "$root"
}
trap cleanup EXIT

tar -C "$root" -xf "$base"
# After the extraction, which gives "/" the mode of the folder it was packed
# from (mktemp's 0700): a root only root may enter breaks apt's sandbox and
# every program run as another user (the tests run some as nobody).
chmod 755 "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t tmpfs shm "$root/dev/shm"
cp /etc/resolv.conf "$root/etc/resolv.conf"
git clone -q --no-local "$repo" "$root/src/imprimo"

app_running() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && [ "$(cat "$p/comm" 2>/dev/null)" = imprimo ] && return 0
  done
  return 1
}

in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    QT_QPA_PLATFORM=offscreen "$@"
}

# 1. run.sh: the application must come up and stay up
start=$SECONDS
in_root bash -c 'cd /src/imprimo && exec scripts/run.sh' >"$cache/run.log" 2>&1 &
app_pid=$!
while kill -0 "$app_pid" 2>/dev/null && ! app_running; do
  sleep 2
done
if ! kill -0 "$app_pid" 2>/dev/null; then
  echo "fresh-check: scripts/run.sh ended before the application started (log: $cache/run.log)" >&2
  tail -20 "$cache/run.log" >&2
  exit 1
fi
run_time=$((SECONDS - start))
sleep 20
if ! app_running; then
  echo "fresh-check: the application did not keep running (log: $cache/run.log)" >&2
  tail -20 "$cache/run.log" >&2
  exit 1
fi
kill "$app_pid"; wait "$app_pid" 2>/dev/null || true
app_pid=
echo "fresh-check: scripts/run.sh installed, built and started the application in ${run_time} s; it kept running for 20 s"

# 2. test.sh: every test passes
start=$SECONDS
if ! in_root bash -c 'cd /src/imprimo && scripts/test.sh' >"$cache/test.log" 2>&1; then
  echo "fresh-check: scripts/test.sh failed (log: $cache/test.log)" >&2
  tail -40 "$cache/test.log" >&2
  exit 1
fi
echo "fresh-check: scripts/test.sh passed in $((SECONDS - start)) s: $(grep -E 'tests passed' "$cache/test.log" | tail -1)"
