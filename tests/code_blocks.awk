# Writes each code block of a Markdown file that follows a line
# "<!-- file: PATH -->" to DIR/PATH, making its folders:
#   awk -v dir=DIR -f code_blocks.awk README.md
/^<!-- file: .* -->$/ {
  path = dir "/" $3; folder = path; sub(/\/[^\/]*$/, "", folder)
  system("mkdir -p \"" folder "\""); next
}
path != "" && /^```/ { if (open) { open = 0; close(path); path = "" } else open = 1; next }
open { print > path }
