# Run after a split test program is built (see PARTS in zl_add_test,
# tests/CMakeLists.txt): asks the program for its test functions and rows
# and writes the ctest entries of its parts to OUT.
#
#   cmake -D EXE=... -D NAME=... -D OUT=... [-D ROWS=f,g] [-D FAMILY_ROWS=h]
#         [-D ROWS_PER_PART=n] [-D TIMEOUT=s] -P TestParts.cmake
#
# Every test function is a part of its own, but for those named in ROWS or
# FAMILY_ROWS, whose rows are cut into parts of at most ROWS_PER_PART rows.
# FAMILY_ROWS: the rows are grouped by the first word of their name (the
# device family), and every part of a group runs the group's first row
# first (a row there compares its run with the family's first one).
# The list comes from the program, so no function or row is left out.
cmake_minimum_required(VERSION 3.25)

foreach(var EXE NAME OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "TestParts.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT ROWS_PER_PART)
  set(ROWS_PER_PART 6)
endif()
if(NOT TIMEOUT)
  set(TIMEOUT 300)
endif()
# Stands for ';' in a row name while it travels in a CMake list.
set(semicolon "<zl-semicolon>")

# The program only lists here; a sanitizer's leak report at its exit is for
# the test runs to make.
function(list_of option out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            ${EXE} ${option}
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${EXE} ${option} failed (${rc}):\n${errors}")
  endif()
  string(REPLACE ";" "${semicolon}" listing "${listing}")
  string(REPLACE "\n" ";" listing "${listing}")
  set(${out} "${listing}" PARENT_SCOPE)
endfunction()

list_of(-functions lines)
set(functions "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
    list(APPEND functions ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT functions)
  message(FATAL_ERROR "${EXE} -functions listed no test function")
endif()

string(REPLACE "," ";" ROWS "${ROWS}")
string(REPLACE "," ";" FAMILY_ROWS "${FAMILY_ROWS}")
set(by_rows ${ROWS} ${FAMILY_ROWS})
foreach(f IN LISTS by_rows)
  if(NOT f IN_LIST functions)
    message(FATAL_ERROR "${NAME}: no test function ${f} to cut into rows")
  endif()
endforeach()
if(by_rows)
  list_of(-datatags tags) # lines "Class function row name"
endif()

set(text "# Written by tests/TestParts.cmake from ${EXE}\n")

# One ctest entry: the program with the given arguments (each a function or
# function:row, run in this order).
function(add_part part)
  set(args "")
  foreach(a IN LISTS ARGN)
    string(REPLACE "${semicolon}" ";" a "${a}")
    string(APPEND args " [==[${a}]==]")
  endforeach()
  string(APPEND text "add_test([==[${part}]==] [==[${EXE}]==]${args})\n"
         "set_tests_properties([==[${part}]==] PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen"
         " TIMEOUT ${TIMEOUT} LABELS ${NAME})\n")
  set(text "${text}" PARENT_SCOPE)
endfunction()

# Parts PREFIX_1, PREFIX_2, ... of the rows of function F, each led by the
# row LEAD when there is one.
function(add_row_parts prefix f lead)
  set(rows ${ARGN})
  list(TRANSFORM rows PREPEND "${f}:")
  list(LENGTH rows n)
  set(part 0)
  set(start 0)
  while(part EQUAL 0 OR start LESS n)
    math(EXPR part "${part} + 1")
    list(SUBLIST rows ${start} ${ROWS_PER_PART} slice)
    add_part(${prefix}_${part} ${lead} ${slice})
    math(EXPR start "${start} + ${ROWS_PER_PART}")
  endwhile()
  set(text "${text}" PARENT_SCOPE)
endfunction()

foreach(f IN LISTS functions)
  if(NOT f IN_LIST by_rows)
    add_part(${NAME}_${f} ${f})
    continue()
  endif()
  set(rows "")
  foreach(line IN LISTS tags)
    if(line MATCHES "^[^ ]+ ${f} (.+)$")
      list(APPEND rows "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT rows)
    message(FATAL_ERROR "${NAME}: test function ${f} has no rows")
  endif()
  if(NOT f IN_LIST FAMILY_ROWS)
    add_row_parts(${NAME}_${f} ${f} "" ${rows})
    continue()
  endif()
  set(families "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE " .*" "" family "${row}")
    list(APPEND families "${family}")
  endforeach()
  list(REMOVE_DUPLICATES families)
  foreach(family IN LISTS families)
    set(group "")
    foreach(row IN LISTS rows)
      string(REGEX REPLACE " .*" "" of "${row}")
      if(of STREQUAL family)
        list(APPEND group "${row}")
      endif()
    endforeach()
    list(POP_FRONT group head)
    string(REGEX REPLACE "[^A-Za-z0-9]" "_" id "${family}")
    add_row_parts(${NAME}_${f}_${id} ${f} "${f}:${head}" ${group})
  endforeach()
endforeach()

file(WRITE "${OUT}.new" "${text}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
