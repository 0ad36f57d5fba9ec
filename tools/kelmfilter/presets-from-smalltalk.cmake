# SPDX-License-Identifier: MIT
# cmake -DSMALLTALK=KelmFilters.st -DOUTPUT=Presets.inc -P presets-from-smalltalk.cmake
# Writes kelmfilter's --preset table from the method `kernels` of KelmFilters.st, where each named
# kernel is written once for both. A line of that method that looks like a kernel but does not
# read as one stops the build, so that the tool never quietly loses a kernel.
file(STRINGS "${SMALLTALK}" lines)
set(in_kernels FALSE)
set(entries "")
set(count 0)
foreach(line IN LISTS lines)
  if(line STREQUAL "kernels")
    set(in_kernels TRUE)
  elseif(in_kernels AND line MATCHES "^!")
    # The method's chunk ends with "!", or with "! !" where its category ends too.
    break()
  elseif(in_kernels AND line MATCHES "^\t\\(")
    # (name 'what it does' koef bias (weights...))
    if(NOT line MATCHES "^\t\\(([a-z][a-z0-9]*) '([^'\"\\\\]*)' (-?[0-9]+) (-?[0-9]+) \\((-?[0-9]+( -?[0-9]+)*)\\)\\)$")
      message(FATAL_ERROR "${SMALLTALK}: a kernel line kelmfilter cannot read (name 'text' koef bias (Integers)):\n${line}")
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(text "${CMAKE_MATCH_2}")
    set(koef "${CMAKE_MATCH_3}")
    set(bias "${CMAKE_MATCH_4}")
    string(REPLACE " " ";" weights "${CMAKE_MATCH_5}")
    list(LENGTH weights weight_count)
    if(NOT weight_count EQUAL 9 AND NOT weight_count EQUAL 25)
      message(FATAL_ERROR "${SMALLTALK}: kernel ${name} has ${weight_count} weights, not 9 or 25")
    endif()
    list(JOIN weights ", " weights)
    string(APPEND entries "{\"${name}\", \"${text}\", {${weights}}, ${koef}, ${bias}},\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${SMALLTALK}: no kernels found in its method `kernels`")
endif()
file(WRITE "${OUTPUT}"
  "// Made from KelmFilters class>>kernels in smalltalk/KelmFilters.st: edit the kernels there.\n${entries}")
