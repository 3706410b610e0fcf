# Native builds with LLVM's clang (the clang and fuzz presets).
include(${CMAKE_CURRENT_LIST_DIR}/Tools.cmake)
trelvane_find_llvm(CMAKE_C_COMPILER clang REQUIRED)
trelvane_find_llvm(CMAKE_CXX_COMPILER clang++ REQUIRED)
