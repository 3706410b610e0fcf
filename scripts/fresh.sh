#!/usr/bin/env bash
# Runs the README's test command (scripts/deps.sh test && scripts/test.sh) as
# root in a fresh minbase Debian 12 root, so that nothing installed by hand on
# this machine can make it pass. The root is made with debootstrap from the
# mirror in this machine's apt sources, gets a clone of the commit under test
# (HEAD, committed state only) and is removed afterwards. Passes through the
# suite's output and exit status.
#
#   scripts/fresh.sh [--keep] [WORKFLOW...]
#     --keep      keep the root (under build/) for inspection
#     WORKFLOW    passed to scripts/test.sh (default: all of them)
#
# Needs root and scripts/deps.sh fresh. Every step inside the root runs in
# its own mount and PID namespace: /proc, /sys and /dev are mounted there
# only, so they go with its last process, whatever ends the run, and no
# process of the root outlives it.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

keep=0
if [ "${1:-}" = --keep ]; then keep=1; shift; fi
case "${1:-}" in -*) echo "usage: $0 [--keep] [WORKFLOW...]" >&2; exit 2 ;; esac
[ "$(id -u)" -eq 0 ] || { echo "fresh: run as root (debootstrap, mount, chroot)" >&2; exit 2; }
for tool in debootstrap git unshare chroot; do
  command -v "$tool" >/dev/null || { echo "fresh: $tool not found; run scripts/deps.sh fresh" >&2; exit 2; }
done

commit=$(git rev-parse --verify HEAD)
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "fresh: uncommitted changes are not in the run; testing $commit" >&2

# The host's apt sources: the files apt reads, and the first source of
# bookworm in them, for debootstrap.
sources=()
[ -f /etc/apt/sources.list ] && sources+=(/etc/apt/sources.list)
for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sources+=("$f")
done
[ ${#sources[@]} -gt 0 ] || { echo "fresh: no apt sources in /etc/apt" >&2; exit 1; }
mirror=$(
  for f in "${sources[@]}"; do
    case "$f" in
      *.sources) # deb822: one paragraph for each source
        awk -v RS= -F '\n' '{
          types = ""; uris = ""; suites = ""; enabled = "yes"
          for (i = 1; i <= NF; i++) {
            if ($i ~ /^#/ || $i !~ /:/) continue
            key = tolower(substr($i, 1, index($i, ":") - 1))
            value = " " substr($i, index($i, ":") + 1) " "
            if (key == "types") types = value
            else if (key == "uris") uris = value
            else if (key == "suites") suites = value
            else if (key == "enabled") enabled = tolower(value)
          }
          if (types ~ /[ \t]deb[ \t]/ && suites ~ /[ \t]bookworm[ \t]/ && enabled !~ /no/) {
            split(uris, u, " "); print u[1]
          }
        }' "$f" ;;
      *) awk '$1 == "deb" { sub(/^deb[ \t]+(\[[^]]*\][ \t]+)?/, ""); if ($2 == "bookworm") print $1 }' "$f" ;;
    esac
  done | head -n 1
)
[ -n "$mirror" ] || { echo "fresh: no source of bookworm in the host's apt sources" >&2; exit 1; }

mkdir -p build
avail=$(df -Pk build | awk 'NR == 2 { print $4 }')
[ "$avail" -ge $((12 * 1024 * 1024)) ] ||
  { echo "fresh: less than 12 GB free under $top/build" >&2; exit 1; }
root=$(mktemp -d "$top/build/fresh.XXXXXX")
chmod 755 "$root"

child=""
mounted() { awk -v r="$root" '$2 == r || index($2, r "/") == 1' /proc/self/mounts; }
cleanup() {
  local status=$?
  trap '' INT TERM # a second Ctrl-C must not cut the cleanup short
  if [ -n "$child" ] && kill -0 "$child" 2>/dev/null; then
    # unshare ignores INT and TERM; when it dies, --kill-child kills the
    # namespace's first process, and the kernel the rest of the namespace.
    kill -KILL "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  for _ in $(seq 50); do
    busy=0
    for p in /proc/[0-9]*; do
      [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && busy=1 && break
    done
    [ $busy -eq 0 ] && break
    sleep 0.2
  done
  if [ -n "$(mounted)" ]; then
    echo "fresh: still mounted under $root, not removed:" >&2
    mounted >&2
  elif [ $keep -eq 1 ]; then
    echo "fresh: root kept in $root" >&2
  else
    rm -rf --one-file-system "$root" "$root.debootstrap.log"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# In the background, so that a signal reaches the traps at once.
contained() {
  unshare --mount --pid --fork --kill-child --propagation private "$@" </dev/null &
  child=$!
  local status=0
  wait "$child" || status=$?
  child=""
  return $status
}

start=$SECONDS
echo "fresh: debootstrap bookworm from $mirror into $root"
contained debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 || {
  tail -n 20 "$root.debootstrap.log"
  echo "fresh: debootstrap failed"
  exit 1
}
rm -f "$root.debootstrap.log"
echo "fresh: root made in $((SECONDS - start)) s"

rm -f "$root/etc/apt/sources.list"
for f in "${sources[@]}"; do
  cp "$f" "$root$f"
  # Keyrings that a source names and the root does not have yet.
  for k in $(grep -ohE '(signed-by|Signed-By:)[= ]*/[^] ,]+' "$f" | grep -oE '/[^] ,]+$' || true); do
    [ -f "$k" ] && [ ! -e "$root$k" ] && mkdir -p "$root$(dirname "$k")" && cp "$k" "$root$k"
  done
done
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# The certificate authorities this machine adds to the system's: the root
# trusts what the host trusts (npm's registry may be reached through them),
# once its ca-certificates package is set up.
if [ -d /usr/local/share/ca-certificates ]; then
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp -R /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
fi
# Packages set up in the root start no services.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"

git clone -q --no-checkout "$top" "$root/src"
git -C "$root/src" cat-file -e "$commit^{commit}" 2>/dev/null ||
  git push -q "$root/src" "$commit:refs/fresh/under-test"
git -C "$root/src" checkout -q --detach "$commit"

# shellcheck disable=SC2016 # expanded in the namespace and in the root
contained /bin/bash -c '
  set -e
  root=$1; shift
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --rbind /dev "$root/dev"
  exec chroot "$root" /usr/bin/env -i CI=true HOME=/root LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt \
    /bin/bash -c "cd /src && scripts/deps.sh test && scripts/test.sh \"\$@\"" test "$@"
' fresh "$root" "$@"
