#!/usr/bin/env bash
# The README's steps to get the package, as a newcomer runs them: in a copy
# of the tree at ~/trelvane (HOME a scratch folder), trelvane_js_build.sh
# (the wasm preset's build, npm pack); in a new app's folder,
# trelvane_js_install.sh (npm install of the tarball); then the pages' Node
# example there prints what trelvane_node.out shows.
#   bash getting_it.sh        (the environment of the ctest js_getting_it)
set -euo pipefail
src=$TRELVANE_JS_SOURCE
work=$TRELVANE_JS_WORK/getting_it
rm -rf "$work" && mkdir -p "$work/blocks" "$work/home"
(cd "$src" && awk -v dir="$work/blocks" -f tests/code_blocks.awk)
for block in trelvane_js_build.sh trelvane_js_install.sh trelvane_node.mjs trelvane_node.out; do
  [ -f "$work/blocks/$block" ] || { echo "getting_it: no block $block in the pages" >&2; exit 1; }
done
export HOME=$work/home
bash "$src/tests/copy_tree.sh" "$src" "$HOME/trelvane"
(cd "$HOME/trelvane" && bash -euo pipefail "$work/blocks/trelvane_js_build.sh")
mkdir "$HOME/app"
cd "$HOME/app"
printf '{ "name": "app", "private": true }\n' >package.json
bash -euo pipefail "$work/blocks/trelvane_js_install.sh"
cp "$work/blocks/trelvane_node.mjs" .
node trelvane_node.mjs | diff -u "$work/blocks/trelvane_node.out" -
echo "getting_it: built, packed, installed; the example prints its output block"
