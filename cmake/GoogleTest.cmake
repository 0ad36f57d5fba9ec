# SPDX-License-Identifier: MIT
# An installed GoogleTest for this architecture, or else Debian's sources built with this build's
# flags (for i386, whose GoogleTest Debian ships only as source).
find_package(GTest QUIET)
if(NOT GTest_FOUND)
  set(KELM_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources, used when no GoogleTest is installed")
  if(NOT EXISTS ${KELM_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "no GoogleTest for ${KELM_ARCH}: run scripts/setup.sh (or set KELM_GTEST_SOURCE_DIR)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KELM_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
include(GoogleTest)
