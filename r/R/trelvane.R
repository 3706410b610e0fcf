# trelvane(): the exponential average with a factor per element, rounded to
# float as the library rounds, for vectors, matrices (by column), zoo/xts,
# data frames (by column) and, through the vector method, data.table groups.

trelvane <- function(x, alpha, skipna = FALSE, initial = NULL, return_state = FALSE, ...) {
  UseMethod("trelvane")
}

trelvane.default <- function(x, alpha, skipna = FALSE, initial = NULL, return_state = FALSE, ...) {
  check_dots(...)
  check_values(x, "x", "x must be numeric (a double or integer vector or matrix)",
               "e.g. as.numeric(x)")
  if (length(dim(x)) > 2L) {
    stop(sprintf("x is an array of %s: give a vector, or a matrix (smoothed by column), %s",
                 paste(dim(x), collapse = " x "), "e.g. matrix(x, nrow = dim(x)[1])"), call. = FALSE)
  }
  if (is.matrix(alpha) && length(alpha) > 1L && !identical(dim(alpha), dim(x))) {
    stop(sprintf("alpha is a matrix of %s, x %s: give alpha x's shape, one factor per row, or one number",
                 paste(dim(alpha), collapse = " x "),
                 if (is.matrix(x)) sprintf("a matrix of %s", paste(dim(x), collapse = " x ")) else "a vector"),
         call. = FALSE)
  }
  nrow <- if (is.matrix(x)) nrow(x) else length(x)
  ncol <- if (is.matrix(x)) ncol(x) else 1L
  run <- smooth_values(x, alpha, skipna, initial, return_state, nrow, ncol,
                       if (is.matrix(x)) "nrow(x)" else "length(x)")
  attributes(run$value) <- attributes(x)
  finish(run, return_state)
}

trelvane.zoo <- function(x, alpha, skipna = FALSE, initial = NULL, return_state = FALSE, ...) {
  if (inherits(alpha, "zoo")) {
    if (!same_index(zoo::index(alpha), zoo::index(x))) {
      stop("alpha is a zoo series on another index than x: give it x's index, ",
           "e.g. alpha[zoo::index(x)] if it has x's times among its own, ",
           "or give its values in x's order with as.vector(zoo::coredata(alpha))",
           call. = FALSE)
    }
    alpha <- zoo::coredata(alpha)
    # (an xts series' values are a matrix: one column is one factor a row)
    if (is.matrix(alpha) && ncol(alpha) == 1L) alpha <- as.vector(alpha)
  }
  run <- trelvane(zoo::coredata(x), alpha, skipna = skipna, initial = initial,
                  return_state = TRUE, ...)
  value <- x
  zoo::coredata(value) <- run$value
  finish(list(value = value, state = run$state), return_state)
}

trelvane.data.frame <- function(x, alpha, skipna = FALSE, initial = NULL, return_state = FALSE, ...) {
  check_dots(...)
  check_columns(x, "x", function(name) sprintf("e.g. drop it with x[setdiff(names(x), \"%s\")]", name))
  if (is.data.frame(alpha)) {
    check_columns(alpha, "alpha", function(name) sprintf("e.g. as.numeric(alpha$%s)", name))
    if (!identical(dim(alpha), dim(x))) {
      stop(sprintf("alpha is a data frame of %d x %d, x of %d x %d: give one of x's shape, ",
                   nrow(alpha), ncol(alpha), nrow(x), ncol(x)),
           "one factor per row, or one number", call. = FALSE)
    }
    alpha <- as.matrix(as.data.frame(alpha))[, match_columns(names(alpha), names(x)), drop = FALSE]
  }
  values <- vapply(x, as.double, numeric(nrow(x)))
  dim(values) <- c(nrow(x), length(x))
  run <- smooth_values(values, alpha, skipna, initial, return_state, nrow(x), length(x), "nrow(x)")
  value <- x
  value[] <- lapply(seq_along(x), function(j) run$value[(j - 1) * nrow(x) + seq_len(nrow(x))])
  names(run$state) <- names(x)
  finish(list(value = value, state = run$state), return_state)
}

# Every column of a data frame holds numbers, and is no matrix.
check_columns <- function(frame, arg, fix) {
  for (name in names(frame)) {
    column <- encodeString(name, quote = "`")
    check_values(frame[[name]], sprintf("%s$%s", arg, name),
                 sprintf("column %s of %s must be numeric", column, arg), fix(name))
    if (is.matrix(frame[[name]])) {
      stop(sprintf("column %s of %s is a matrix: give its columns as columns of their own", column, arg),
           call. = FALSE)
    }
  }
}

# x holds numbers: refuses characters, lists, factors, logicals and the
# like, naming the argument and a conversion.
# Dates, times and durations are doubles too, but not numbers to smooth.
check_values <- function(x, name, what, fix) {
  if (is_time(x)) {
    stop(sprintf("%s, not %s: pass as.numeric(%s) if you mean its numbers", what, class(x)[1], name),
         call. = FALSE)
  }
  if (!(is.double(x) || is.integer(x) || all_na(x)) || is.factor(x)) {
    stop(sprintf("%s, not %s: convert it, %s", what, describe(x), fix), call. = FALSE)
  }
}

is_time <- function(x) inherits(x, c("Date", "POSIXt", "difftime"))

# A factor data frame's columns in x's order: by name, or as they stand when
# their names are x's.
match_columns <- function(alpha_names, x_names) {
  if (identical(alpha_names, x_names)) return(seq_along(x_names))
  if (!anyDuplicated(x_names) && !anyDuplicated(alpha_names) && setequal(alpha_names, x_names)) {
    return(match(x_names, alpha_names))
  }
  stop(sprintf("alpha's columns (%s) do not match x's (%s): name them as x's, %s",
               paste(alpha_names, collapse = ", "), paste(x_names, collapse = ", "),
               "or if they are in x's order, names(alpha) <- names(x)"), call. = FALSE)
}

# Two zoo indexes hold the same times in the same order, whatever the
# attributes (time zone, xts's tclass) around them.
same_index <- function(a, b) {
  bare <- function(i) {
    i <- unclass(i)
    attributes(i) <- NULL
    if (is.numeric(i)) as.double(i) else i
  }
  identical(oldClass(a), oldClass(b)) && identical(bare(a), bare(b))
}

# A logical vector of NA only (R's plain NA is logical) counts as numbers.
all_na <- function(x) is.logical(x) && all(is.na(x))

describe <- function(x) {
  if (is.factor(x)) "a factor" else if (is.data.frame(x)) "a data frame" else if (is.list(x)) "a list" else
    sprintf("%s", paste(class(x), collapse = "/"))
}

check_dots <- function(...) {
  if (...length() > 0) {
    extra <- names(list(...))
    stop(sprintf("unknown argument%s %s: trelvane() takes x, alpha, skipna, initial and return_state",
                 if (...length() > 1) "s" else "",
                 if (is.null(extra)) "given by position" else paste(extra, collapse = ", ")),
         call. = FALSE)
  }
}

# The checked call: x (a double or integer vector of nrow * ncol values by
# column), alpha of length 1, nrow or nrow * ncol, initial NULL or ncol
# running values. Nothing is changed in place.
smooth_values <- function(x, alpha, skipna, initial, return_state, nrow, ncol, rows) {
  if (!(is.logical(skipna) && length(skipna) == 1L && !is.na(skipna))) {
    stop("skipna must be TRUE or FALSE", call. = FALSE)
  }
  if (!(is.logical(return_state) && length(return_state) == 1L && !is.na(return_state))) {
    stop("return_state must be TRUE or FALSE", call. = FALSE)
  }
  if (inherits(alpha, "zoo")) alpha <- zoo::coredata(alpha)
  check_values(alpha, "alpha", "alpha must be numeric (one factor, or a vector of factors)",
               if (is.data.frame(alpha)) "e.g. as.matrix(alpha)" else
                 "e.g. as.numeric(alpha), or trelvane_factor(span = 10)")
  total <- nrow * ncol
  if (!length(alpha) %in% c(1L, nrow, total)) {
    fits <- if (ncol == 1L) sprintf("one per element (%.0f)", as.double(nrow)) else
      sprintf("one per row (%s = %.0f) or one per element (%.0f)", rows, as.double(nrow), as.double(total))
    stop(sprintf("alpha has length %.0f, which does not fit x: give one factor for all, or %s",
                 as.double(length(alpha)), fits), call. = FALSE)
  }
  if (!is.null(initial)) {
    if (!(is.double(initial) || is.integer(initial)) || is.object(initial)) {
      stop(sprintf("initial must be numeric running values, not %s: give the state of the previous call",
                   describe(initial)), call. = FALSE)
    }
    if (length(initial) != ncol) {
      stop(sprintf("initial has length %.0f: give one running value per series (%d), %s",
                   as.double(length(initial)), ncol,
                   "e.g. the state that return_state = TRUE gave for the previous chunk"), call. = FALSE)
    }
    if (!is.double(initial)) initial <- as.double(initial)
  }
  if (length(alpha) == 0L) alpha <- NA_real_  # (x is empty too: never read)
  # (as.double would copy a double matrix only to drop its attributes; the
  # C side reads the numbers and writes a new vector)
  if (!is.double(x)) x <- as.double(x)
  if (!is.double(alpha)) alpha <- as.double(alpha)
  value <- .Call(trelvane_smooth, x, alpha, skipna, initial, as.double(nrow), as.double(ncol))
  state <- attr(value, "state")
  attr(value, "state") <- NULL
  list(value = value, state = state)
}

finish <- function(run, return_state) {
  if (return_state) run else run$value
}
