# Every round-to-nearest case of the library's conformance vectors, by bits.

read_cases <- function(path) {
  lines <- readLines(path)
  lines <- lines[!startsWith(lines, "#") & nzchar(lines)]
  cases <- list()
  i <- 1L
  while (i <= length(lines)) {
    head <- strsplit(lines[i], " ")[[1]]
    field <- function(k) strsplit(lines[i + k], " ")[[1]][-1]
    cases[[length(cases) + 1L]] <- list(name = head[2], mode = head[3], s = field(1), a = field(2),
                                        o = field(3))
    i <- i + 4L
  }
  cases
}

test_that("every round-to-nearest conformance vector gives its output bits", {
  cases <- Filter(function(case) case$mode == "nearest", read_cases(vectors_file("conformance.txt")))
  expect_gt(length(cases), 0)
  for (case in cases) {
    got <- trelvane(from_float_bits(case$s), from_float_bits(case$a))
    want <- from_float_bits(case$o)
    ok <- identical(is.nan(got), is.nan(want)) &&
      identical(float_bits(got[!is.nan(want)]), float_bits(want[!is.nan(want)]))
    expect_true(ok, label = case$name)
  }
})

test_that("the worked examples give the library's values", {
  cases <- list(
    list(x = c(10, 11, 12), a = c(NA, 0.5, 0.25), out = c(10, 10.5, 10.875)),
    list(x = c(10, 1), a = c(0, 0.1), out = c(10, 9.09999942779541015625)),
    list(x = c(2^24, 1, 1), a = 0.5, out = c(16777216, 8388608, 4194305)),
    list(x = c(2, 4, 8), a = c(0, 0.5, 0), out = c(2, 3, 3)),
    list(x = c(2, 4, Inf), a = c(0, 0.5, 0), out = c(2, 3, NaN)),
    list(x = c(5, 9), a = c(0, 2), out = c(5, 13)),
    list(x = c(5, 9), a = c(0, -1), out = c(5, 1)),
    list(x = 1234.5678, a = 0.5, out = 1234.5677490234375),
    list(x = c(1e39, -1e39), a = 0.5, out = c(Inf, NaN)),
    list(x = numeric(0), a = 0.5, out = numeric(0)),
    list(x = numeric(0), a = numeric(0), out = numeric(0)))
  for (case in cases) {
    expect_identical(trelvane(case$x, case$a), case$out)
  }
})

test_that("a factor is rounded to float: 0.1 is not kept as 0.1", {
  expect_false(identical(trelvane(c(0, 1), 0.1)[2], 0.1))
  expect_identical(trelvane(c(0, 1), 0.1)[2], 0.100000001490116119384765625)
  expect_false(identical(trelvane(0.1, 0.5), 0.1))
})
