#!/usr/bin/env bash
# The presets as docs/building.md tells them: its table names every configure
# preset of CMakePresets.json, and each has a workflow of the same name but
# those the table says are "without a workflow"; any other workflow (quick)
# is shown on the page as "cmake --workflow --preset NAME".
#
#   check_presets.sh SOURCE_DIR
set -euo pipefail
cd "$1"
page=docs/building.md
names() { sed -nE 's/^  "([^"]+)".*/\1/p' | LC_ALL=C sort; }
configure=$(cmake --list-presets=configure | names)
workflows=$(cmake --workflow --list-presets | names)
# The table: the rows after "| preset | what |", up to the first line that is no row.
table=$(awk '/^\| preset \| what \|/ { on = 1; next } on && !/^\|/ { exit } on' "$page")
listed=$(cut -d'|' -f2 <<<"$table" | grep -oE '`[^`]+`' | tr -d '`' | LC_ALL=C sort -u)
without=$(grep -oE '`[^`]+` without a workflow' <<<"$table" | cut -d'`' -f2 | LC_ALL=C sort -u)
bad=0
differ() { # WHAT WANT GOT
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s:\n%s\n' "$1" "$(diff <(echo "$2") <(echo "$3") | grep '^[<>]')"; bad=1
  else
    echo "ok   $1: $(tr '\n' ' ' <<<"$3")"
  fi
}
differ "the presets in $page's table (<: CMakePresets.json, >: the table)" "$configure" \
  "$(LC_ALL=C sort -u <<<"$listed"$'\n'"$without" | grep -v '^$')"
differ "the presets with a workflow of their name (<: CMakePresets.json, >: $page)" \
  "$(LC_ALL=C comm -12 <(echo "$configure") <(echo "$workflows"))" \
  "$(LC_ALL=C comm -23 <(echo "$configure") <(echo "$without"))"
for name in $(LC_ALL=C comm -23 <(echo "$workflows") <(echo "$configure")); do
  if grep -qF "cmake --workflow --preset $name" "$page"; then
    echo "ok   the workflow $name is shown"
  else
    echo "FAIL the workflow $name is not shown in $page as 'cmake --workflow --preset $name'"; bad=1
  fi
done
exit $bad
