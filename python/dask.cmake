# trelvane.dask (python/trelvane/dask.py) on a local cluster of worker
# processes, on the native engine only: it needs initial and return_state.
# Included by python/CMakeLists.txt where the native engine's tests are
# registered (python_tests and TRELVANE_PYTHON_STAGE set there). The
# suite starts two clusters, kills a worker and streams an input four
# times the memory of two workers limited to 256 MiB (about 25 s); the
# page docs/dask.md runs its examples on the package as staged.
set(env TRELVANE_PACKAGE=${TRELVANE_PYTHON_STAGE} TRELVANE_ENGINE=native PYTHONDONTWRITEBYTECODE=1)
trelvane_test(NAME python_dask LABELS python PYTHON_MODULES dask distributed numpy pandas psutil
  COMMAND ${TRELVANE_PYTHON} -m unittest -v test_dask
  WORKING_DIRECTORY ${python_tests} ENVIRONMENT ${env} PROPERTIES TIMEOUT 300)
trelvane_test(NAME python_dask_doc LABELS python docs PYTHON_MODULES dask distributed numpy pandas
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/python_doc_blocks.sh ${PROJECT_SOURCE_DIR} ${TRELVANE_PYTHON_STAGE}
          ${CMAKE_CURRENT_BINARY_DIR}/dask-doc docs/dask.md
  ENVIRONMENT TRELVANE_PYTHON=${TRELVANE_PYTHON} PROPERTIES TIMEOUT 300)
