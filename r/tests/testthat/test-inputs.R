# Each kind of input gives the bits of the vector call on its values, keeps
# its own shape, names and index, and is never changed in place.

x <- c(1, 3, 5, 7)
a <- c(NA, 0.5, 0.25, 0.1)
want <- trelvane(x, a)

test_that("matrices run by column, with a factor for all, per row or per element", {
  m <- matrix(c(x, x * 2, x * 3), 4, dimnames = list(NULL, c("p", "q", "r")))
  per_element <- matrix(runif(12), 4)
  cases <- list(list(alpha = 0.5, col = function(j) 0.5),
                list(alpha = a, col = function(j) a),
                list(alpha = per_element, col = function(j) per_element[, j]),
                list(alpha = as.vector(per_element), col = function(j) per_element[, j]))
  for (case in cases) {
    got <- trelvane(m, case$alpha)
    expect_identical(dimnames(got), dimnames(m))
    for (j in 1:3) expect_identical(unname(got[, j]), trelvane(m[, j], case$col(j)))
  }
  expect_identical(dim(trelvane(matrix(numeric(0), 0, 3), 0.5)), c(0L, 3L))
})

test_that("integers and names: a double result with x's names", {
  named <- c(a = 1L, b = 3L, c = 5L, d = 7L)
  expect_identical(trelvane(named, a), setNames(want, names(named)))
})

test_that("zoo and xts keep their index and class", {
  skip_if_not_installed("zoo")
  skip_if_not_installed("xts")
  days <- as.Date("2024-01-01") + c(0, 1, 4, 5)
  z <- zoo::zoo(x, days)
  got <- trelvane(z, a)
  expect_s3_class(got, "zoo")
  expect_identical(zoo::index(got), days)
  expect_identical(zoo::coredata(got), want)
  expect_identical(zoo::coredata(trelvane(z, zoo::zoo(a, days))), want)
  expect_error(trelvane(z, zoo::zoo(a, days + 1)), "alpha is a zoo series on another index than x")
  expect_error(trelvane(z, zoo::zoo(a[1:3], days[1:3])), "alpha is a zoo series on another index than x")
  expect_error(trelvane(z, zoo::zoo(a, as.POSIXct(days))), "alpha is a zoo series on another index than x")
  xs <- xts::xts(cbind(p = x, q = -x), days)
  got <- trelvane(xs, a, return_state = TRUE)
  expect_s3_class(got$value, "xts")
  expect_identical(zoo::index(got$value), zoo::index(xs))
  expect_identical(colnames(got$value), c("p", "q"))
  expect_identical(as.vector(zoo::coredata(got$value)[, "q"]), trelvane(-x, a))
  expect_identical(got$state, c(trelvane(x, a, return_state = TRUE)$state,
                                 trelvane(-x, a, return_state = TRUE)$state))
})

test_that("a zoo or xts factor on x's index, whatever its class", {
  skip_if_not_installed("zoo")
  skip_if_not_installed("xts")
  days <- as.Date("2024-01-01") + c(0, 1, 4, 5)
  times <- as.POSIXct("2024-01-01 09:30", tz = "UTC") + c(0, 60, 120, 600)
  longer <- zoo::zoo(c(a[1:2], 0.9, 0.9, a[3:4]), sort(c(days, days[2] + 1:2)))
  cases <- list(
    list(x = zoo::zoo(x, days), alpha = xts::xts(a, days)),
    list(x = xts::xts(x, days), alpha = zoo::zoo(a, days)),
    list(x = xts::xts(x, times), alpha = zoo::zoo(a, times)),
    list(x = zoo::zoo(x, times), alpha = xts::xts(a, times)),
    list(x = zoo::zoo(x, 1:4), alpha = zoo::zoo(a, c(1, 2, 3, 4))),
    # what the refusal suggests for a factor on more dates than x's
    list(x = zoo::zoo(x, days), alpha = longer[zoo::index(zoo::zoo(x, days))]),
    list(x = xts::xts(x, days), alpha = xts::as.xts(longer)[zoo::index(xts::xts(x, days))]),
    list(x = zoo::zoo(x, days), alpha = as.vector(zoo::coredata(xts::xts(a, days + 1)))))
  for (case in cases) {
    label <- sprintf("%s x, %s alpha", class(case$x)[1], class(case$alpha)[1])
    expect_identical(as.vector(zoo::coredata(trelvane(case$x, case$alpha))), want, label = label)
  }
})

test_that("data frame columns, and a factor data frame of their shape", {
  df <- data.frame(p = x, q = as.integer(x * 2), row.names = c("w", "x", "y", "z"))
  got <- trelvane(df, a, return_state = TRUE)
  expect_identical(row.names(got$value), row.names(df))
  expect_identical(got$value$p, want)
  expect_identical(got$value$q, trelvane(x * 2, a))
  expect_identical(names(got$state), c("p", "q"))
  expect_identical(trelvane(df, data.frame(p = a, q = 0.5))$q, trelvane(x * 2, 0.5))
  # a factor data frame's columns go to x's columns of their names
  by_name <- trelvane(df, data.frame(q = 0.5, p = a))
  expect_identical(by_name$p, want)
  expect_identical(by_name$q, trelvane(x * 2, 0.5))
})

test_that("data.table: by group, each group its own series", {
  skip_if_not_installed("data.table")
  dt <- data.table::data.table(sym = c("a", "b", "a", "b", "a"), p = c(1, 10, 3, 20, 5),
                               f = c(NA, NA, 0.5, 0.25, 0.5))
  # as a user's script runs it (data.table's := needs a caller that knows it)
  user <- new.env(parent = globalenv())
  user$dt <- dt
  evalq(dt[, ema := trelvane(p, f), by = sym], user)
  expect_identical(dt$ema, c(1, 10, 2, 12.5, 3.5))
  smoothed <- trelvane(dt[, c("p", "f")], 0.5)
  expect_s3_class(smoothed, "data.table")
  factors <- data.table::data.table(f = 0.5, p = c(NA, 0.25, 0.25, 0.25, 0.25))
  swapped <- trelvane(dt[, c("p", "f")], factors)
  expect_identical(swapped$p, trelvane(dt$p, factors$p))
  expect_identical(names(dt), c("sym", "p", "f", "ema"))
})

test_that("inputs are never changed in place", {
  inputs <- list(x, as.integer(x), matrix(x, 2), data.frame(p = x))
  for (input in inputs) {
    before <- unserialize(serialize(input, NULL))  # a copy of its own, not a shared one
    keep <- rep(0.5, length(x))
    kept <- keep
    trelvane(input, if (is.data.frame(input)) 0.5 else keep, skipna = TRUE, initial = NULL)
    expect_identical(input, before)
    expect_identical(keep, kept)
  }
  state <- c(1, 2)
  trelvane(matrix(x, 2), 0.5, initial = state)
  expect_identical(state, c(1, 2))
  z <- zoo::zoo(x, 1:4)
  trelvane(z, a)
  expect_identical(zoo::coredata(z), c(1, 3, 5, 7))
})
