# trelvane_factor(): one factor by pandas' ewm conventions, with the bits
# that the Python package's factor() gives.

trelvane_factor <- function(span = NULL, com = NULL, halflife = NULL) {
  given <- c(span = !is.null(span), com = !is.null(com), halflife = !is.null(halflife))
  if (sum(given) != 1L) {
    got <- if (any(given)) paste(names(given)[given], collapse = " and ") else "none"
    stop(sprintf("give exactly one of span, com or halflife (got %s)", got), call. = FALSE)
  }
  name <- names(given)[given]
  value <- list(span = span, com = com, halflife = halflife)[[name]]
  if (!(is.numeric(value) && length(value) == 1L) || is.object(value)) {
    stop(sprintf("%s must be one number, not %s", name,
                 if (is.numeric(value)) sprintf("%.0f of them", as.double(length(value))) else class(value)[1]),
         call. = FALSE)
  }
  value <- as.double(value)
  if (!is.finite(value)) {
    stop(sprintf("%s must be finite, not %s", name, format(value)), call. = FALSE)
  }
  shown <- format(value, digits = 15)
  result <- switch(name,
    span = {
      if (value < 1) stop(sprintf("span must satisfy span >= 1, not %s", shown), call. = FALSE)
      .Call(trelvane_ratio, 2, value)
    },
    com = {
      if (value < 0) stop(sprintf("com must satisfy com >= 0, not %s", shown), call. = FALSE)
      .Call(trelvane_ratio, 1, value)
    },
    halflife = {
      if (value <= 0) stop(sprintf("halflife must satisfy halflife > 0, not %s", shown), call. = FALSE)
      .Call(trelvane_decay, 1 / value)
    })
  if (result == 0) {
    formula <- c(span = "2/(span+1)", com = "1/(1+com)", halflife = "1 - 2^(-1/halflife)")[[name]]
    stop(sprintf(paste("%s = %s gives the factor %s, which is 0 in float32 (below 1.4e-45):",
                       "the result would hold its first value forever"), name, shown, formula),
         call. = FALSE)
  }
  result
}

# 1 - 2^-t of each t >= 0, rounded once to float (the decay of a step of t
# halflives).
decay <- function(t) .Call(trelvane_decay, as.double(t))
