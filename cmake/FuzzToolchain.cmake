# SPDX-License-Identifier: MIT
# The fuzz build's compiler: the newest clang on the PATH whose runtime has libFuzzer. Debian names
# them clang-N; a plain clang is tried last.
set(candidates)
foreach(version RANGE 30 14 -1)
  list(APPEND candidates clang-${version})
endforeach()
list(APPEND candidates clang)

foreach(name IN LISTS candidates)
  unset(clang CACHE)
  find_program(clang NAMES ${name} NO_CACHE)
  if(NOT clang)
    continue()
  endif()
  execute_process(COMMAND ${clang} -print-file-name=libclang_rt.fuzzer-x86_64.a
                  OUTPUT_VARIABLE fuzzerRuntime OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT IS_ABSOLUTE "${fuzzerRuntime}" OR NOT EXISTS "${fuzzerRuntime}")
    # Newer runtimes sit in a per-target directory under another name.
    execute_process(COMMAND ${clang} -print-runtime-dir
                    OUTPUT_VARIABLE runtimeDir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(fuzzerRuntime "${runtimeDir}/libclang_rt.fuzzer.a")
  endif()
  if(EXISTS "${fuzzerRuntime}")
    string(REPLACE "clang" "clang++" clangxx_name ${name})
    find_program(clangxx NAMES ${clangxx_name} NO_CACHE)
    if(clangxx)
      set(CMAKE_C_COMPILER ${clang})
      set(CMAKE_CXX_COMPILER ${clangxx})
      break()
    endif()
  endif()
endforeach()

if(NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR "the fuzz build needs clang with libFuzzer: apt-get install clang libclang-rt-dev "
                      "(scripts/setup.sh installs them)")
endif()
