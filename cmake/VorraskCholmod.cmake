# CHOLMOD (SuiteSparse), the sparse Cholesky factorisation of the block
# adjustment's reduced system: Debian's libsuitesparse-dev, which ships
# neither a CMake package nor a pkg-config file, so the header and the
# library are found directly, with the BLAS and LAPACK it links. Defines the imported target Vorrask::cholmod.
if(NOT TARGET Vorrask::cholmod)
  find_path(CHOLMOD_INCLUDE_DIR cholmod.h PATH_SUFFIXES suitesparse)
  find_library(CHOLMOD_LIBRARY cholmod)
  # The BLAS and LAPACK CHOLMOD uses: the numeric factorisation and the
  # selected inversion call their dense kernels.
  find_library(VORRASK_BLAS_LIBRARY blas)
  find_library(VORRASK_LAPACK_LIBRARY lapack)
  if(NOT CHOLMOD_INCLUDE_DIR OR NOT CHOLMOD_LIBRARY OR NOT VORRASK_BLAS_LIBRARY OR NOT VORRASK_LAPACK_LIBRARY)
    message(FATAL_ERROR "CHOLMOD not found: install libsuitesparse-dev (scripts/install-deps.sh)")
  endif()
  add_library(Vorrask::cholmod UNKNOWN IMPORTED)
  set_target_properties(Vorrask::cholmod PROPERTIES
    IMPORTED_LOCATION ${CHOLMOD_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${CHOLMOD_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES "${VORRASK_LAPACK_LIBRARY};${VORRASK_BLAS_LIBRARY}")
endif()
