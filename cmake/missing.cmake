# The test that stands for one whose program or Python module is missing
# (trelvane_test, cmake/Testing.cmake): cmake -DMESSAGE=... -P missing.cmake
message(FATAL_ERROR "${MESSAGE}")
