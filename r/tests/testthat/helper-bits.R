# Float bits of R's doubles, each of which should hold a float exactly (or
# be NaN/NA): one that does not is shown as "not a float" with its value.
# And doubles from float bits written in hex.
float_bits <- function(x) {
  x <- as.double(x)
  raw <- writeBin(x, raw(), size = 4, endian = "big")
  bits <- apply(matrix(as.character(raw), nrow = 4), 2, paste, collapse = "")
  back <- readBin(raw, "double", n = length(x), size = 4, endian = "big")
  exact <- is.nan(x) | back == x | (is.infinite(x) & back == x)
  exact[is.na(exact)] <- FALSE
  bits[!exact] <- sprintf("not a float: %a", x[!exact])
  if (length(x) == 0) character(0) else bits
}

from_float_bits <- function(hex) {
  raw <- as.raw(strtoi(substring(rep(hex, each = 4), 1:4 * 2 - 1, 1:4 * 2), 16L))
  readBin(raw, "double", n = length(hex), size = 4, endian = "big")
}

from_double_bits <- function(hex) {
  raw <- as.raw(strtoi(substring(rep(hex, each = 8), 1:8 * 2 - 1, 1:8 * 2), 16L))
  readBin(raw, "double", n = length(hex), size = 8, endian = "big")
}

# The same bits, any NaN matching any NaN and NA only NA.
expect_bits <- function(actual, expected) {
  expect_identical(is.na(actual) & !is.nan(actual), is.na(expected) & !is.nan(expected))
  expect_identical(is.nan(actual), is.nan(expected))
  keep <- !is.na(expected)
  expect_identical(float_bits(actual[keep]), float_bits(expected[keep]))
}

vectors_file <- function(name) test_path("vectors", name)
