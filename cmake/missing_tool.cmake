message(FATAL_ERROR "${TOOL} is not installed, so the tests that need it cannot run: "
                    "install it with scripts/deps.sh test")
