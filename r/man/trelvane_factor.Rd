\name{trelvane_factor}
\alias{trelvane_factor}
\title{A factor by span, centre of mass or halflife}
\description{
The factor that pandas' \code{ewm} means by \code{span}, \code{com} or
\code{halflife}, as a float held in a double: the same bits as the Python
package's \code{trelvane.factor()}.
}
\usage{
trelvane_factor(span = NULL, com = NULL, halflife = NULL)
}
\arguments{
\item{span}{\code{2 / (span + 1)}, for \code{span >= 1}.}
\item{com}{\code{1 / (1 + com)}, for \code{com >= 0}.}
\item{halflife}{\code{1 - 2^(-1 / halflife)}, for \code{halflife > 0}.}
}
\details{
Give exactly one of them, as one finite number. \code{span} and \code{com}:
the exact value of the formula, rounded once to the nearest float.
\code{halflife}: computed in double precision from \code{t = 1 / halflife}
with basic operations only (never \code{exp} or \code{log}, whose last bits
differ between platforms), then rounded to float: within one unit in the
last place of the exact value. A factor that would be 0 as a float is
refused (the average would hold its first value forever). These assume
the default floating-point environment.
}
\value{One number.}
\examples{
trelvane_factor(span = 3)
trelvane_factor(com = 9)
trelvane_factor(halflife = 1)
}
