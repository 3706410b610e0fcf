# trelvane_factor(): the Python package's bits for span, com and halflife.

test_that("1 - 2^-t gives every known answer", {
  lines <- readLines(vectors_file("factors_vectors.txt"))
  fields <- do.call(rbind, strsplit(lines[!startsWith(lines, "#")], " "))
  expect_identical(float_bits(trelvane:::decay(from_double_bits(fields[, 1]))), fields[, 2])
})

# (The spans after 1e30 lie next to a midpoint between two floats: the
# quotient in double rounds to the wrong one, three of them above and three
# below the exact value.)
test_that("span, com and halflife give their factors, rounded once", {
  cases <- read.table(header = TRUE, colClasses = c("character", "numeric", "character"), text = "
    by        value         bits
    span      3             3f000000
    span      1             3f800000
    span      1.5           3f4ccccd
    span      7.25          3e783e10
    span      10            3e3a2e8c
    span      123456.789    3787e4f4
    span      50331647      332aaaab
    span      1e30          0e224260
    span      5467.240277994339   39bfc1eb
    span      217735.83475201557  371a1aff
    span      418478121247.98706  2ca82769
    span      164087.4144060941   374c7d6d
    span      13586490706.86744   2f21da89
    span      4351803134902.358   2b015c33
    com       9             3dcccccd
    com       0             3f800000
    com       0.5           3f2aaaab
    com       9.313225746154785e-10 3f800000
    halflife  1             3f000000
    halflife  2             3e95f61a
    halflife  0.1           3f7fc000
    halflife  3.7           3e2eef95
    halflife  1e10          2e986cb8
    halflife  1e-300        3f800000")
  for (i in seq_len(nrow(cases))) {
    got <- do.call(trelvane_factor, setNames(list(cases$value[i]), cases$by[i]))
    expect_identical(float_bits(got), cases$bits[i], label = sprintf("%s = %g", cases$by[i], cases$value[i]))
  }
})

test_that("factors that cannot be are refused, naming the argument", {
  refusals <- list(
    list(quote(trelvane_factor()), "give exactly one of span, com or halflife \\(got none\\)"),
    list(quote(trelvane_factor(span = 3, com = 1)), "\\(got span and com\\)"),
    list(quote(trelvane_factor(span = 0.5)), "span must satisfy span >= 1, not 0.5"),
    list(quote(trelvane_factor(com = -1)), "com must satisfy com >= 0, not -1"),
    list(quote(trelvane_factor(halflife = 0)), "halflife must satisfy halflife > 0, not 0"),
    list(quote(trelvane_factor(span = Inf)), "span must be finite"),
    list(quote(trelvane_factor(span = NA_real_)), "span must be finite"),
    list(quote(trelvane_factor(span = "3")), "span must be one number, not character"),
    list(quote(trelvane_factor(com = c(1, 2))), "com must be one number, not 2 of them"),
    list(quote(trelvane_factor(span = 1e300)), "which is 0 in float32"))
  for (refusal in refusals) {
    expect_error(eval(refusal[[1]]), refusal[[2]], label = deparse(refusal[[1]]))
  }
})
