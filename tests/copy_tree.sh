#!/usr/bin/env bash
# Copies the source tree as it is now into DEST, as a user's checkout of it:
# from the top of a git work tree the files git knows or would add (tracked
# and untracked, not ignored); from a tree outside git, such as an unpacked
# source archive, every file but the build/ and dist/ folders.
#
#   copy_tree.sh SOURCE DEST
set -euo pipefail
src=$1 dest=$2
mkdir -p "$dest"
if [ "$(git -C "$src" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$src" && pwd -P)" ]; then
  (cd "$src" && git ls-files -z -co --exclude-standard | while IFS= read -r -d '' f; do
    [ ! -e "$f" ] || printf '%s\0' "$f"; done | tar --null -T - -cf -) | tar -xf - -C "$dest"
else
  (cd "$src" && tar --exclude=./build --exclude=./dist -cf - .) | tar -xf - -C "$dest"
fi
