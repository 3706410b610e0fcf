# Runs every ```r block of the pages named, each on its own in a fresh
# Rscript, as a reader would paste it (the package installed: R_LIBS). A
# block marked "<!-- file: NAME.R -->" whose page also holds a block marked
# NAME.out must print exactly that.
#   Rscript doc_blocks.R RSCRIPT PAGE...
args <- commandArgs(trailingOnly = TRUE)
rscript <- args[1]
failures <- 0
for (page in args[-1]) {
  lines <- readLines(page)
  blocks <- list()
  marked <- ""
  i <- 1
  while (i <= length(lines)) {
    if (grepl("^<!-- file: [^ ]+ -->$", lines[i])) {
      marked <- sub("^<!-- file: ([^ ]+) -->$", "\\1", lines[i])
    } else if (startsWith(lines[i], "```")) {
      end <- i + match(TRUE, startsWith(lines[-seq_len(i)], "```"))
      blocks[[length(blocks) + 1]] <- list(lang = substring(lines[i], 4), line = i, name = marked,
                                           text = lines[seq_len(end - i - 1) + i])
      marked <- ""
      i <- end
    } else if (nzchar(lines[i])) {
      marked <- ""
    }
    i <- i + 1
  }
  names <- vapply(blocks, `[[`, "", "name")
  code <- Filter(function(b) b$lang == "r", blocks)
  if (length(code) == 0) {
    message("FAIL ", page, ": no r block")
    failures <- failures + 1
  }
  for (block in code) {
    file <- tempfile(fileext = ".R")
    writeLines(block$text, file)
    out <- suppressWarnings(system2(rscript, c("--vanilla", shQuote(file)), stdout = TRUE, stderr = TRUE))
    status <- attr(out, "status")
    where <- sprintf("%s:%d", page, block$line)
    expected <- if (nzchar(block$name)) match(sub("\\.R$", ".out", block$name), names) else NA
    if (!is.null(status) && status != 0) {
      message("FAIL ", where, ": the block failed\n", paste(out, collapse = "\n"))
      failures <- failures + 1
    } else if (!is.na(expected) && !identical(out, blocks[[expected]]$text)) {
      message("FAIL ", where, ": it printed\n", paste(out, collapse = "\n"))
      failures <- failures + 1
    } else {
      cat("ok", where, "\n")
    }
  }
}
quit(status = if (failures == 0) 0 else 1)
