#!/usr/bin/env bash
# Runs every ```python block of a page (docs/python.md by default) on its
# own, as a reader would paste it: each in a fresh interpreter, in a folder
# of its own, with the package as the build stages it (the native engine).
# A block marked "<!-- file: NAME.py -->" whose page also holds a block
# marked NAME.out must print exactly that.
#
#   python_doc_blocks.sh SOURCE_DIR STAGE_DIR WORK [PAGE]
set -euo pipefail
src=$1 stage=$2 work=$3 page=${4:-docs/python.md}
python=$(cmake -P "$src/cmake/python.cmake") # TRELVANE_PYTHON, else its default
rm -rf "$work" && mkdir -p "$work/marked"
(cd "$src" && awk -v dir="$work/marked" -f tests/code_blocks.awk "$page")

# Every python block, marked or not, as WORK/LINE.py (LINE: where its fence
# opens on the page); the list holds LINE and its marked name, or -.
awk -v work="$work" '
  /^<!-- file: [^ ]+ -->$/ { marked = $3; next }
  /^```/ && !fence {
    fence = 1
    if ($0 == "```python") {
      path = work "/" FNR ".py"; print FNR, (marked == "" ? "-" : marked) > (work "/blocks")
    }
    marked = ""; next
  }
  /^```/ { fence = 0; if (path != "") close(path); path = ""; next }
  fence && path != "" { print > path }
  { marked = "" }
' "$src/$page"
[ -s "$work/blocks" ] || { echo "FAIL $page: no python block" >&2; exit 1; }

failed=0
while read -r line name; do
  dir=$work/$line
  mkdir "$dir" && mv "$work/$line.py" "$dir/block.py"
  if ! (cd "$dir" && env -u TRELVANE_LIBRARY PYTHONPATH="$stage" PYTHONDONTWRITEBYTECODE=1 \
      "$python" block.py </dev/null >printed 2>errors); then
    printf 'FAIL %s:%s (%s): the block raised\n' "$page" "$line" "$name"
    cat "$dir/errors"
    failed=1
    continue
  fi
  expected=$work/marked/${name%.py}.out
  if [ "$name" != - ] && [ -e "$expected" ]; then
    if ! diff -u "$expected" "$dir/printed"; then
      printf 'FAIL %s:%s (%s): printed other than %s\n' "$page" "$line" "$name" "${name%.py}.out"
      failed=1
      continue
    fi
    printf 'ok   %s:%s (%s, printing %s)\n' "$page" "$line" "$name" "${name%.py}.out"
  else
    printf 'ok   %s:%s (%s)\n' "$page" "$line" "$name"
  fi
done <"$work/blocks"
exit $failed
