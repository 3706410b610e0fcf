# Running values: chunks carried on by their state give the bits of one call.

test_that("chunks with carried running values equal one call", {
  set.seed(3)
  x <- c(NA, NA, rnorm(40) * 100, NA, NaN, rnorm(20))
  x[c(9, 30)] <- NA
  alpha <- runif(length(x), -0.5, 1.5)
  cuts <- list(c(1, 2), c(1, 3, 45), 1:length(x), c(1, 10, 44, 45, 46))
  for (skipna in c(FALSE, TRUE)) {
    whole <- trelvane(x, alpha, skipna = skipna, return_state = TRUE)
    for (cut in cuts) {
      ends <- c(cut[-1] - 1, length(x))
      state <- NULL
      parts <- numeric(0)
      for (k in seq_along(cut)) {
        rows <- cut[k]:ends[k]
        run <- trelvane(x[rows], alpha[rows], skipna = skipna, initial = state, return_state = TRUE)
        parts <- c(parts, run$value)
        state <- run$state
      }
      expect_identical(parts, whole$value)
      expect_identical(state, whole$state)
    }
  }
})

test_that("the state of a series that has not started starts it at its next number", {
  first <- trelvane(c(NA, NA), 0.5, skipna = TRUE, return_state = TRUE)
  expect_identical(first$value, c(NA_real_, NA_real_))
  # the Python package's unstarted value, bit for bit: a state passes between them
  expect_identical(writeBin(first$state, raw(), endian = "big"), as.raw(c(0x7f, 0xf8, 0, 0, 0, 0, 0, 1)))
  expect_identical(trelvane(c(7, 9), c(NA, 0.5), skipna = TRUE, initial = first$state), c(7, 8))
  empty <- trelvane(numeric(0), 0.5, return_state = TRUE)
  expect_identical(trelvane(c(7, 9), 0.5, initial = empty$state), c(7, 8))
})

test_that("with initial, the first element is a step with its own factor", {
  expect_identical(trelvane(c(10, 11, 12, 13), 0.5, initial = 100), c(55, 33, 22.5, 17.75))
  expect_error(trelvane(10, NA, initial = 2), "alpha is NA at element 1, which is stepped")
  expect_identical(trelvane(c(1, 2), 0.5, initial = NA_real_), c(NA_real_, NA_real_))
})

test_that("one running value per column of a matrix", {
  m <- matrix(c(1, 2, 3, 10, 20, 30), 3)
  top <- trelvane(m[1:2, ], 0.5, return_state = TRUE)
  bottom <- trelvane(m[3, , drop = FALSE], 0.5, initial = top$state)
  expect_identical(rbind(top$value, bottom), trelvane(m, 0.5))
  expect_identical(top$state, c(1.5, 15))
})

test_that("a series of many megabytes gives the bits of its chunks", {
  set.seed(9)
  x <- rnorm(2^20)
  alpha <- runif(2^20)
  state <- NULL
  parts <- vector("list", 256)
  for (k in 1:256) {
    rows <- (k - 1) * 4096 + 1:4096
    run <- trelvane(x[rows], alpha[rows], initial = state, return_state = TRUE)
    parts[[k]] <- run$value
    state <- run$state
  }
  expect_identical(trelvane(x, alpha), unlist(parts))
})
