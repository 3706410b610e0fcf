# Writes the zip's README from release/README.md (run from the repository
# root), replacing each directive line with text taken from the sources the
# tests run, so the zip shows the same contract and examples. Code blocks
# keep their "<!-- file: PATH -->" line, by which the tests find them.
#   <!-- contract -->                the table under "## Contract" in README.md
#   <!-- readme: FILE -->            README.md's code block marked "<!-- file: FILE -->"
#   <!-- include LANG PATH -->       release/PATH as a LANG code block
#   <!-- files -->                   the table of the zip's files, the file
#                                    given as -v table=PATH (release/zip.cmake
#                                    writes it from its list)
function readme_block(file,    line, marker, inside, found) {
    marker = "<!-- file: " file " -->"
    while ((getline line < "README.md") > 0) {
        if (line == marker) found = 1
        if (!found) continue
        print line
        if (line ~ /^```/ && inside++) break
    }
    close("README.md")
    if (!found) fail("README.md has no block " marker)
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
