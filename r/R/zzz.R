# A build that fuses the step's multiply and add (clang's -ffp-contract=fast
# ignores every pragma) gives other bits: such a build refuses to load, so
# that R CMD INSTALL's test load fails it.
.onLoad <- function(libname, pkgname) {
  if (!.Call(trelvane_unfused)) {
    stop("trelvane was compiled with its multiply and add fused (-ffp-contract=fast, or -ffast-math), ",
         "which changes its results: remove that option from CXXFLAGS (~/.R/Makevars) and reinstall",
         call. = FALSE)
  }
}
