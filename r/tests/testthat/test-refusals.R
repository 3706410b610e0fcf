# What trelvane() refuses: each message names the argument and the fix.

test_that("refusals name the argument and the fix", {
  refusals <- list(
    list(quote(trelvane("1", 0.5)), "x must be numeric .* not character: convert it, e.g. as.numeric\\(x\\)"),
    list(quote(trelvane(list(1, 2), 0.5)), "x must be numeric .* not a list"),
    list(quote(trelvane(factor(c("a", "b")), 0.5)), "x must be numeric .* not a factor"),
    list(quote(trelvane(c(TRUE, FALSE), 0.5)), "x must be numeric .* not logical"),
    list(quote(trelvane(data.frame(p = 1, s = "a"), 0.5)), "column `s` of x must be numeric, not character"),
    list(quote(trelvane(1:3, "0.5")), "alpha must be numeric .* not character: .*trelvane_factor"),
    list(quote(trelvane(1:3, list(0.5))), "alpha must be numeric .* not a list"),
    list(quote(trelvane(1:3, c(0.5, 0.5))), "alpha has length 2, which does not fit x: .*one per element \\(3\\)"),
    list(quote(trelvane(matrix(1:6, 3), 1:2)),
         "alpha has length 2, .*one per row \\(nrow\\(x\\) = 3\\) or one per element \\(6\\)"),
    list(quote(trelvane(matrix(1:6, 2), matrix(0.5, 3, 2))), "alpha is a matrix of 3 x 2, x a matrix of 2 x 3"),
    list(quote(trelvane(data.frame(p = 1:3), data.frame(p = 1:2))), "alpha is a data frame of 2 x 1, x of 3 x 1"),
    list(quote(trelvane(data.frame(a = 1:3, b = 4:6), data.frame(b = 0.5, c = 0.5)[c(1, 1, 1), ])),
         "alpha's columns \\(b, c\\) do not match x's \\(a, b\\): name them as x's, .*names\\(alpha\\) <- names\\(x\\)"),
    list(quote(trelvane(matrix(1:6, 3), data.frame(p = 1:3, q = 0.5))),
         "alpha must be numeric .* not a data frame: convert it, e.g. as.matrix\\(alpha\\)"),
    list(quote(trelvane(array(1:8, c(2, 2, 2)), 0.5)),
         "x is an array of 2 x 2 x 2: give a vector, or a matrix \\(smoothed by column\\)"),
    list(quote(trelvane(as.Date("2024-01-01") + 0:2, 0.5)),
         "x must be numeric .* not Date: pass as.numeric\\(x\\) if you mean its numbers"),
    list(quote(trelvane(as.POSIXct("2024-01-01", tz = "UTC") + 0:2, 0.5)), "x must be numeric .* not POSIXct"),
    list(quote(trelvane(as.POSIXlt(as.POSIXct("2024-01-01", tz = "UTC") + 0:2), 0.5)), "x must be numeric .* not POSIXlt"),
    list(quote(trelvane(as.difftime(1:3, units = "days"), 0.5)), "x must be numeric .* not difftime"),
    list(quote(trelvane(data.frame(p = 1:2, d = as.Date("2024-01-01") + 0:1), 0.5)),
         "column `d` of x must be numeric, not Date: pass as.numeric\\(x\\$d\\) if you mean its numbers"),
    list(quote(trelvane(1:3, as.difftime(c(1, 1, 1), units = "secs"))), "alpha must be numeric .* not difftime"),
    list(quote(trelvane(data.frame(p = 1:2), data.frame(p = as.Date("2024-01-01") + 0:1))),
         "column `p` of alpha must be numeric, not Date: pass as.numeric\\(alpha\\$p\\)"),
    list(quote(trelvane(data.frame(p = 1:2), data.frame(p = c("0.5", "0.5")))),
         "column `p` of alpha must be numeric, not character: convert it, e.g. as.numeric\\(alpha\\$p\\)"),
    list(quote(trelvane(c(1, 2, 3), c(0.5, NA, 0.5))), "alpha is NA at element 2, which is stepped"),
    list(quote(trelvane(c(1, 2), NA)), "alpha is NA at element 2, which is stepped"),
    list(quote(trelvane(matrix(1:4, 2), c(NA, 0.5, NA, NA))), "alpha is NA at element 4"),
    list(quote(trelvane(1:3, 0.5, initial = c(1, 2))), "initial has length 2: give one running value per series \\(1\\)"),
    list(quote(trelvane(matrix(1:4, 2), 0.5, initial = 1)), "initial has length 1: .*per series \\(2\\)"),
    list(quote(trelvane(1:3, 0.5, initial = "1")), "initial must be numeric running values, not character"),
    list(quote(trelvane(1:3, 0.5, skipna = NA)), "skipna must be TRUE or FALSE"),
    list(quote(trelvane(1:3, 0.5, return_state = "yes")), "return_state must be TRUE or FALSE"),
    list(quote(trelvane(1:3, 0.5, skip_na = TRUE)), "unknown argument skip_na"))
  for (refusal in refusals) {
    expect_error(eval(refusal[[1]]), refusal[[2]], label = deparse(refusal[[1]]))
  }
})
