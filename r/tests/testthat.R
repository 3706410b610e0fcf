library(testthat)
library(trelvane)

test_check("trelvane")
