# The package against the library's own function (the host program) on
# random series with NA, NaN, infinities, subnormals and values beyond the
# float range, and factors outside 0..1; and trelvane_factor() against the
# Python package's factor(), by bits.
#   Rscript differential.R HOST PYTHON   (the package installed; PYTHONPATH its package)
args <- commandArgs(trailingOnly = TRUE)
stopifnot(length(args) == 2)
host <- args[1]
python <- args[2]
library(trelvane)
set.seed(20260104)

# The double bits of x (R's results must be the library's floats, widened).
bits <- function(x) {
  raw <- writeBin(as.double(x), raw(), size = 8, endian = "big")
  apply(matrix(as.character(raw), nrow = 8), 2, paste, collapse = "")
}

# The library's output for series x and factors a (doubles, rounded to
# float as they are written), as float bits.
library_bits <- function(x, a) {
  files <- tempfile(c("series", "alpha", "output"))
  writeBin(as.double(x), files[1], size = 4)
  writeBin(as.double(a), files[2], size = 4)
  status <- system2(host, shQuote(files))
  if (status != 0) stop("the host failed")
  out <- readBin(files[3], "double", n = length(x), size = 4)
  unlink(files)
  out
}

draw <- function(n) {
  kind <- sample(c("normal", "big", "tiny", "beyond", "special"), n, TRUE, c(0.7, 0.1, 0.08, 0.04, 0.08))
  x <- rnorm(n) * 10^sample(-3:3, n, TRUE)
  x[kind == "big"] <- rnorm(sum(kind == "big")) * 1e37
  x[kind == "tiny"] <- rnorm(sum(kind == "tiny")) * 10^sample(-45:-38, sum(kind == "tiny"), TRUE)
  x[kind == "beyond"] <- sample(c(1e39, -1e39, 1e-300, -1e-300, 5e-324), sum(kind == "beyond"), TRUE)
  x[kind == "special"] <- sample(c(NA, NaN, Inf, -Inf, 0, -0), sum(kind == "special"), TRUE)
  x
}

same <- function(got, want) {
  nan <- is.nan(want)
  identical(is.na(got), nan) && identical(bits(got[!nan]), bits(want[!nan]))
}

failures <- 0
report <- function(ok, what) {
  if (!ok) {
    failures <<- failures + 1
    message("differs: ", what)
  }
}

for (trial in 1:300) {
  n <- sample(c(1:5, 50, 1000), 1)
  x <- draw(n)
  a <- runif(n, -1.5, 2.5)
  a[sample(n, n %/% 20)] <- sample(c(0, 1, NaN, Inf, 1e-42, -1e39), n %/% 20, TRUE)
  a[1] <- NA  # never read
  want <- library_bits(x, a)
  # Without skipna the library's NaN from an NA is NA here, and all after it.
  got <- trelvane(x, a)
  first_na <- match(TRUE, is.na(x) & !is.nan(x))
  if (!is.na(first_na)) {
    report(all(is.na(got[first_na:n]) & !is.nan(got[first_na:n])), sprintf("trial %d: NA onwards", trial))
    keep <- seq_len(first_na - 1)
    report(same(got[keep], want[keep]), sprintf("trial %d, before the NA", trial))
  } else {
    report(same(got, want), sprintf("trial %d", trial))
  }
  # With skipna: the library on the elements that are numbers, each output
  # held across the missing ones after it.
  present <- which(!is.na(x))
  skipped <- trelvane(x, a, skipna = TRUE)
  if (length(present) > 0) {
    kept <- library_bits(x[present], a[present])
    held <- kept[findInterval(seq_len(n), present)]
    lead <- seq_len(present[1] - 1)
    report(all(is.na(skipped[lead]) & !is.nan(skipped[lead])), sprintf("trial %d: skipna lead", trial))
    rest <- setdiff(seq_len(n), lead)
    report(same(skipped[rest], held[rest - length(lead)]), sprintf("trial %d: skipna", trial))
  }
  # A matrix by column, with a factor per element.
  if (n >= 4 && n %% 2 == 0) {
    m <- matrix(x[!is.na(x) | is.nan(x)][seq_len(2 * (sum(!is.na(x) | is.nan(x)) %/% 2))], ncol = 2)
    if (nrow(m) > 0) {
      f <- matrix(runif(length(m), -1, 2), ncol = 2)
      got <- trelvane(m, f)
      for (j in 1:2) report(same(got[, j], library_bits(m[, j], f[, j])), sprintf("trial %d: column %d", trial, j))
    }
  }
}

# Factors: the same arguments through Python's factor().
# Quotients next to a midpoint between two floats, where the double
# quotient may round to the wrong one.
midpoints <- (2 * sample(2^23:(2^24 - 1), 400, TRUE) + 1) / 2^25 * 2^-sample(0:40, 400, TRUE)
spans <- c(1, 1 + 2^-52, 3, 10, exp(runif(200, 0, 60)), 2^seq(1, 100, 7) - 1, 2 / midpoints[1:200] - 1)
coms <- c(0, 2^-60, 0.5, exp(runif(200, -40, 60)), 1 / midpoints[201:400] - 1)
halflives <- c(1, 2, exp(runif(200, -30, 40)))
cases <- data.frame(by = rep(c("span", "com", "halflife"), c(length(spans), length(coms), length(halflives))),
                    value = c(spans, coms, halflives))
cases <- cases[cases$by != "span" | cases$value >= 1 & 2 / (cases$value + 1) > 1e-45, ]
cases <- cases[cases$by != "com" | cases$value >= 0 & 1 / (cases$value + 1) > 1e-45, ]
input <- tempfile()
writeLines(sprintf("%s %s", cases$by, sprintf("%a", cases$value)), input)
script <- paste("import struct, sys, trelvane",
                "for line in open(sys.argv[1]):",
                "    by, value = line.split()",
                "    print(struct.pack('>f', trelvane.factor(**{by: float.fromhex(value)})).hex())",
                sep = "\n")
python_bits <- system2(python, c("-c", shQuote(script), shQuote(input)), stdout = TRUE)
r_bits <- vapply(seq_len(nrow(cases)), function(i) {
  f <- do.call(trelvane_factor, setNames(list(cases$value[i]), cases$by[i]))
  raw <- writeBin(f, raw(), size = 4, endian = "big")
  if (readBin(raw, "double", size = 4, endian = "big") != f) return(sprintf("not a float: %a", f))
  paste(as.character(raw), collapse = "")
}, "")
for (i in which(r_bits != python_bits)) {
  report(FALSE, sprintf("%s = %a: %s here, %s in Python", cases$by[i], cases$value[i], r_bits[i], python_bits[i]))
}

cat(sprintf("%d series trials and %d factors against the library and the Python package: %d differ\n",
            300, nrow(cases), failures))
quit(status = if (failures == 0) 0 else 1)
