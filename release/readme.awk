# Writes the zip's README from release/README.md (run from the repository
# root), replacing each directive line with text taken from the sources the
# tests run, so the zip shows the same contract and examples. Code blocks
# keep their "<!-- file: PATH -->" line, by which the tests find them.
#   <!-- contract -->                the table under "## Contract" in README.md
#   <!-- readme: FILE -->            the code block marked "<!-- file: FILE -->" in
#                                    README.md or docs/*.md (tests/code_blocks.awk
#                                    finds it, as the tests do)
#   <!-- include LANG PATH -->       release/PATH as a LANG code block
#   <!-- files -->                   the table of the zip's files, the file
#                                    given as -v table=PATH (release/zip.cmake
#                                    writes it from its list)
function readme_block(file,    command, line, n) {
    command = "awk -v block=" file " -f tests/code_blocks.awk"
    while ((command | getline line) > 0) { print line; n++ }
    if (close(command) || !n) fail("no block marked " file " in the Markdown pages")
}
function contract(    line, inside, rows) {
    while ((getline line < "README.md") > 0) {
        if (line == "## Contract") { inside = 1; continue }
        if (inside && line ~ /^## /) break
        if (inside && line ~ /^\|/) { print line; rows++ }
    }
    close("README.md")
    if (!rows) fail("README.md has no table under ## Contract")
}
function include(lang, path,    line, n) {
    print "<!-- file: " path " -->"
    print "```" lang
    while ((getline line < ("release/" path)) > 0) { print line; n++ }
    close("release/" path)
    if (!n) fail("release/" path " is missing or empty")
    print "```"
}
function files(    line, n) {
    if (table == "") fail("no -v table=PATH for <!-- files -->")
    while ((getline line < table) > 0) { print line; n++ }
    close(table)
    if (!n) fail(table " is missing or empty")
}
function fail(message) { print "readme.awk: " message > "/dev/stderr"; failed = 1; exit 1 }
/^<!-- contract -->$/ { contract(); next }
/^<!-- files -->$/ { files(); next }
/^<!-- readme: [^ ]+ -->$/ { readme_block($3); next }
/^<!-- include [^ ]+ [^ ]+ -->$/ { include($3, $4); next }
/^<!-- / { fail("unknown directive " $0) }
{ print }
END { if (failed) exit 1 }
