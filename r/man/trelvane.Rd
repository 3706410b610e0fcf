\name{trelvane}
\alias{trelvane}
\alias{trelvane.default}
\alias{trelvane.zoo}
\alias{trelvane.data.frame}
\title{Exponential moving average with a factor per element, to the library's bits}
\description{
Smooths each series with the recursion of the Trelvane library: the
running value starts at the first element, then for every later element
\code{r = r * (1 - a) + a * x}, where \code{1 - a} and \code{a * x} are
computed in single precision and the running value in double precision,
each operation rounded on its own. The results are the library's, bit for
bit, on every platform.
}
\usage{
trelvane(x, alpha, skipna = FALSE, initial = NULL, return_state = FALSE, ...)

\method{trelvane}{default}(x, alpha, skipna = FALSE, initial = NULL, return_state = FALSE, ...)

\method{trelvane}{zoo}(x, alpha, skipna = FALSE, initial = NULL, return_state = FALSE, ...)

\method{trelvane}{data.frame}(x, alpha, skipna = FALSE, initial = NULL, return_state = FALSE, ...)
}
\arguments{
\item{x}{the series: a numeric (double or integer) vector; a matrix, one
  series per column; a \code{zoo} or \code{xts} object; a data frame (or
  \code{data.table}) of numeric columns, one series each. Arrays of more
  than two dimensions, and dates, times and durations (\code{Date},
  \code{POSIXct}, \code{POSIXlt}, \code{difftime}), are refused.}
\item{alpha}{the factors: one number for every element; a vector of one
  factor per row; or one per element (a vector of \code{length(x)}, a
  matrix or data frame of \code{x}'s shape, a \code{zoo} or \code{xts}
  series on \code{x}'s index). A data frame's columns go to \code{x}'s
  columns of the same names. The factor of a series' first element is never read.
  Factors outside 0 to 1 are applied as they are.}
\item{skipna}{\code{TRUE}: an \code{NA} or \code{NaN} element is skipped:
  the running value is held, and the element's result is the value held
  (\code{NA} before the first number). \code{FALSE}: an \code{NA} makes
  that result and every later one \code{NA}; a \code{NaN} follows IEEE
  arithmetic (\code{NaN} from there on).}
\item{initial}{\code{NULL}, each series starting at its first element; or
  one running value per series (the \code{state} of a previous call), from
  which the first element is a step with its own factor.}
\item{return_state}{\code{TRUE}: a list of \code{value}, the result, and
  \code{state}, the running values (doubles) after the last element, one
  per series.}
\item{...}{nothing else is taken: an unknown argument is refused.}
}
\details{
R has no single-precision numbers: each element of \code{x} and
\code{alpha} is rounded once to the nearest float (\code{1e39} becomes
\code{Inf}, \code{0.1} becomes \code{0.10000000149011612}), and the results
are doubles that hold floats exactly. So \code{identical(trelvane(0.1, 0.5), 0.1)}
is \code{FALSE}. \code{NA} is told from \code{NaN} before the rounding.

Chunks of a stream, each started from the \code{state} of the one before,
give the bits of one call. A series that has not started (no element yet,
or only missing ones) has a \code{NaN} of its own as its state, which
starts it at its next number when passed back.

Refused, with an error that names the argument and the fix: \code{x} or
\code{alpha} of characters, lists, factors or logicals; an \code{alpha}
whose length fits neither one factor, one per row nor one per element; an
\code{NA} factor at an element that is stepped; an \code{initial} of
another length than the number of series. The inputs are never changed.
}
\value{
The smoothed series, of \code{x}'s kind, shape, names and index, in
doubles; with \code{return_state = TRUE}, \code{list(value, state)}.
}
\seealso{\code{\link{trelvane_factor}} for factors by span, centre of mass or halflife.}
\examples{
trelvane(c(10, 11, 12), c(NA, 0.5, 0.25))
trelvane(matrix(c(1, 3, 5, 10, 20, 30), 3), 0.5)
first <- trelvane(c(10, 11), 0.5, return_state = TRUE)
trelvane(c(12, 13), 0.5, initial = first$state)
trelvane(c(1, NA, 3), 0.5, skipna = TRUE)
trelvane(data.frame(p = c(1, 3, 5)), trelvane_factor(span = 3))
}
