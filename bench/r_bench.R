# The R package's timings: medians of repeated runs, in milliseconds, as a
# markdown table, with each target met or missed.
#   Rscript r_bench.R R_LIBRARY_PROGRAM   (the package installed)
args <- commandArgs(trailingOnly = TRUE)
library(trelvane)
set.seed(1)
median_ms <- function(expr, runs = 9) {
  f <- eval(call("function", NULL, substitute(expr)), parent.frame())
  f()  # warm
  median(vapply(seq_len(runs), function(k) {
    start <- Sys.time()
    f()
    as.double(Sys.time() - start, units = "secs") * 1000
  }, 0))
}
round_float <- function(v) readBin(writeBin(v, raw(), size = 4), "double", n = length(v), size = 4)

# Exact in plain R: keep and take rounded to float, the double recursion as
# separate operations (R does not fuse them), the outputs rounded.
exact_loop <- function(x, a) {
  keep <- round_float(1 - round_float(a))
  take <- round_float(round_float(a) * round_float(x))
  r <- round_float(x[1])
  out <- numeric(length(x))
  out[1] <- r
  for (i in 2:length(x)) {
    r <- r * keep[i]
    r <- r + take[i]
    out[i] <- r
  }
  round_float(out)
}
exact_filter <- function(x, a) {  # one factor a for all
  take <- round_float(round_float(a) * round_float(x))
  take[1] <- round_float(x[1])
  round_float(as.vector(stats::filter(take, round_float(1 - round_float(a)), method = "recursive")))
}

n7 <- 1e7
n6 <- 1e6
x <- rnorm(n7)
a <- runif(n7)
stopifnot(identical(exact_loop(x[1:1000], a[1:1000]), trelvane(x[1:1000], a[1:1000])),
          identical(exact_filter(x[1:1000], 0.1), trelvane(x[1:1000], 0.1)))
files <- tempfile(c("x", "a"))
writeBin(x, files[1])
writeBin(a, files[2])
c_ms <- as.numeric(strsplit(system2(args[1], c(shQuote(files), "9"), stdout = TRUE), " ")[[1]])
unlink(files)

x6 <- x[1:n6]
a6 <- a[1:n6]
m <- matrix(x, 1e4, 1000)
fm <- matrix(a, 1e4, 1000)
t <- list(
  vector7 = median_ms(trelvane(x, a)),
  fixed7 = median_ms(trelvane(x, 0.1)),
  ttr7 = median_ms(TTR::EMA(x, ratio = 0.1)),
  matrix = median_ms(trelvane(m, fm)),
  vector6 = median_ms(trelvane(x6, a6), runs = 15),
  loop6 = median_ms(exact_loop(x6, a6), runs = 3),
  filter6 = median_ms(exact_filter(x6, 0.1), runs = 3))

row <- function(what, ms, per) cat(sprintf("| %s | %.1f ms | %.2f ns |\n", what, ms, ms * 1e6 / per))
cat("| | median | per element |\n|---|---|---|\n")
row("`trelvane(x, alpha)`, 10^7, a factor per element", t$vector7, n7)
row("the library from C, same data, rounding included", c_ms[1], n7)
row("the same, its output allocated by each call", c_ms[2], n7)
row("`trelvane(x, 0.1)`, 10^7, one factor", t$fixed7, n7)
row("`TTR::EMA(x, ratio = 0.1)`, 10^7 (double, not exact)", t$ttr7, n7)
row("`trelvane(m, alpha)`, 1000 columns x 10^4 rows", t$matrix, n7)
row("`trelvane(x, alpha)`, 10^6", t$vector6, n6)
row("exact plain R loop, 10^6", t$loop6, n6)
row("exact `stats::filter`, 10^6, one factor", t$filter6, n6)
target <- function(what, ratio, ok) cat(sprintf("- %s: %.2f, %s\n", what, ratio, if (ok) "met" else "missed"))
cat("\n")
target("10^7 with a factor per element / the library from C (target <= 1.2)", t$vector7 / c_ms[1],
       t$vector7 <= 1.2 * c_ms[1])
target("the same, against C allocating its output too (target <= 1.2)", t$vector7 / c_ms[2],
       t$vector7 <= 1.2 * c_ms[2])
target("exact plain R loop / trelvane at 10^6 (target >= 10)", t$loop6 / t$vector6, t$loop6 >= 10 * t$vector6)
target("trelvane per element / TTR::EMA at 10^7 (target <= 1)", t$vector7 / t$ttr7, t$vector7 <= t$ttr7)
target("matrix / vector pace, same element count (target <= 1.2)", t$matrix / t$vector7,
       t$matrix <= 1.2 * t$vector7)
