# NA is told from NaN before rounding: rounded to float, NA reads back as NaN.

test_that("NA and NaN as the data and skipna say", {
  cases <- list(
    list(x = c(1, NA, 3, 5), skipna = FALSE, out = c(1, NA, NA, NA)),
    list(x = c(1, NaN, 3, 5), skipna = FALSE, out = c(1, NaN, NaN, NaN)),
    list(x = c(NA, 1, 3), skipna = FALSE, out = rep(NA_real_, 3)),
    list(x = c(NaN, 1, 3), skipna = FALSE, out = c(NaN, NaN, NaN)),
    list(x = c(1, NA, 3, NaN, 5), skipna = TRUE, out = c(1, 1, 2, 2, 3.5)),
    list(x = c(NA, NaN, 1, 3), skipna = TRUE, out = c(NA, NA, 1, 2)),
    list(x = c(NA_real_, NA_real_), skipna = TRUE, out = c(NA_real_, NA_real_)),
    list(x = c(NA_integer_, 4L, 8L), skipna = TRUE, out = c(NA, 4, 6)))
  for (case in cases) {
    got <- trelvane(case$x, 0.5, skipna = case$skipna)
    label <- paste(deparse(case$x), "skipna =", case$skipna)
    expect_identical(is.na(got) & !is.nan(got), is.na(case$out) & !is.nan(case$out), label = label)
    expect_identical(is.nan(got), is.nan(case$out), label = label)
    expect_identical(got[!is.na(got)], case$out[!is.na(case$out)], label = label)
  }
})

test_that("an NA factor is read only where a step needs it", {
  expect_identical(trelvane(c(4, NA, 8), c(NA, NA, 0.5), skipna = TRUE), c(4, 4, 6))
  expect_identical(trelvane(c(NA, 4, 8), c(0.5, NA, 0.5), skipna = TRUE), c(NA, 4, 6))
  expect_identical(trelvane(5, NA_real_), 5)
  expect_true(is.nan(trelvane(c(4, 8), c(0, NaN))[2]))
})
