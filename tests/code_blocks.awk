# The project's Markdown pages, README.md and docs/*.md: this is the one
# list of them, taken when no FILE is named (run it from the repository's
# root then). Code blocks are found by a line "<!-- file: PATH -->" right
# before the block.
#
#   awk -v dir=DIR -f tests/code_blocks.awk [FILE...]
#       writes each marked block to DIR/PATH, making its folders; a PATH
#       marked twice, or a marker that no block follows, is an error
#   awk -v block=PATH -f tests/code_blocks.awk [FILE...]
#       prints the block marked PATH with its marker line; none is an error
#   awk -v links=1 -f tests/code_blocks.awk [FILE...]
#       checks every relative link [text](target) and ![alt](target) outside
#       code: the file or folder must exist, and an #anchor into a Markdown
#       file must be one of its headings as GitHub names them
BEGIN {
  if (ARGC == 1) {
    list = "printf '%s\\n' README.md docs/*.md"
    while ((list | getline f) > 0) ARGV[ARGC++] = f
    close(list)
  }
  mode = dir != "" ? "write" : block != "" ? "block" : links ? "links" : ""
  if (mode == "") fail("say -v dir=DIR, -v block=PATH or -v links=1")
}
FNR == 1 { end_of_file() }
# The line after a marker must open its block.
marked != "" {
  if (!/^```/) fail(FILENAME ":" FNR - 1 ": no code block after the marker of " marked)
  fence = 1; current = marked; marked = ""
  if (mode == "block" && current == block) { found = 1; print marker_line; print }
  next
}
/^```/ {
  fence = !fence
  if (!fence && current != "") {
    if (mode == "write") close(path)
    if (mode == "block" && current == block) print
    current = ""
  }
  next
}
fence {
  if (current == "") next
  if (mode == "write") print > path
  if (mode == "block" && current == block) print
  next
}
/^<!-- file: [^ ]+ -->$/ {
  marked = $3; marker_line = $0
  if (marked in marked_in) fail(FILENAME ":" FNR ": " marked " is marked already in " marked_in[marked])
  marked_in[marked] = FILENAME ":" FNR
  if (mode == "write") {
    path = dir "/" marked; folder = path; sub(/\/[^\/]*$/, "", folder)
    system("mkdir -p " quote(folder))
  }
  next
}
mode == "links" { collect_links() }
END {
  if (failed) exit 1
  end_of_file()
  if (mode == "block" && !found) fail("no block marked " block " in " files())
  if (mode == "links") check_links()
}

function end_of_file() {
  if (marked != "" || fence) fail(last_file ": ends inside a code block, or after a marker")
  last_file = FILENAME
}
function files(    i, s) { for (i = 1; i < ARGC; i++) s = s (i > 1 ? ", " : "") ARGV[i]; return s }
function quote(s) { gsub(/'/, "'\\''", s); return "'" s "'" }
function fail(message) { print "code_blocks.awk: " message > "/dev/stderr"; failed = 1; exit 1 }

# Links: collected while reading, checked at the end, when every page is known.
function collect_links(    s, target) {
  s = $0
  gsub(/`[^`]*`/, "", s)
  while (match(s, /\]\([^)]*\)/)) {
    target = substr(s, RSTART + 2, RLENGTH - 3)
    s = substr(s, RSTART + RLENGTH)
    sub(/^</, "", target); sub(/[> ].*$/, "", target)
    if (target ~ /^[a-z]+:/) continue
    nlinks++; link_at[nlinks] = FILENAME ":" FNR; link_to[nlinks] = target
    link_page[nlinks] = FILENAME
  }
}
function check_links(    i, target, file, anchor, bad) {
  for (i = 1; i <= nlinks; i++) {
    target = link_to[i]; anchor = ""
    if (match(target, /#/)) { anchor = substr(target, RSTART + 1); target = substr(target, 1, RSTART - 1) }
    file = link_page[i]
    file = target == "" ? normal(file) : normal(folder_of(file) "/" target)
    if (file == "" || system("test -e " quote(file)) != 0) {
      print link_at[i] ": " link_to[i] ": no such file" > "/dev/stderr"; bad++
    } else if (anchor != "" && file ~ /\.md$/) {
      if (!(file in headings_read)) read_headings(file)
      if (!((file, anchor) in anchors)) {
        print link_at[i] ": " link_to[i] ": no heading #" anchor " in " file > "/dev/stderr"; bad++
      }
    }
  }
  if (bad) fail(bad " of " nlinks " relative links in " files() " do not resolve")
  print nlinks + 0 " relative links in " files() ": all resolve"
}
function folder_of(path) { return sub(/\/[^\/]*$/, "", path) ? path : "." }
# A path without "." and ".." parts, relative to the repository's root.
function normal(path,    n, part, i, out, depth, kept) {
  n = split(path, part, "/"); depth = 0
  for (i = 1; i <= n; i++) {
    if (part[i] == "" || part[i] == ".") continue
    if (part[i] == "..") { if (depth == 0) return ""; depth--; continue }
    kept[++depth] = part[i]
  }
  out = ""
  for (i = 1; i <= depth; i++) out = out (i > 1 ? "/" : "") kept[i]
  return out == "" ? "." : out
}
# GitHub's anchors: the heading's text in lower case, its ASCII punctuation
# but - and _ dropped, each space a -; a repeated one gets -1, -2, ...
function read_headings(file,    line, fenced, text, slug) {
  headings_read[file] = 1
  while ((getline line < file) > 0) {
    if (line ~ /^```/) { fenced = !fenced; continue }
    if (fenced || line !~ /^#+ /) continue
    text = line
    sub(/^#+ +/, "", text); sub(/ +#+ *$/, "", text); sub(/ +$/, "", text)
    while (match(text, /\[[^]]*\]\([^)]*\)/)) {
      slug = substr(text, RSTART + 1, RLENGTH - 1); sub(/\]\(.*$/, "", slug)
      text = substr(text, 1, RSTART - 1) slug substr(text, RSTART + RLENGTH)
    }
    slug = tolower(text)
    gsub(/[]!"#$%&'()*+,.\/:;<=>?@[\\^`{|}~]/, "", slug)
    gsub(/ /, "-", slug)
    if (seen_slug[file, slug]++) slug = slug "-" (seen_slug[file, slug] - 1)
    anchors[file, slug] = 1
  }
  close(file)
}
