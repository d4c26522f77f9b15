# Lists the tests of a built test program for ctest (run once the program is built, with cmake -P).
# Most tests are short, and a process of a sanitizer build takes about a quarter of a second to start
# and end, more than most tests take to run: the cases of one table (a parameterised test) run a few
# to a process, under a name that gives the first and the last case ("Suite.Test/first..last"), and
# so do the tests of one suite ("Suite.First..Last"). A batch of one keeps the test's own name.
# Each runs through run-cases.sh, beside this file, which judges the run by the program's status and
# GoogleTest's report of it: a case that ends its process early, or a case listed here and gone,
# fails its batch; a batch whose every case skipped is a skip.
#
#   PROGRAM     the test program
#   OUT         the file of add_test calls to write (ctest includes it)
#   FILTER      GoogleTest's filter of the tests to list (empty: all)
#   BATCH       at most this many tests to a process (1: each alone)
#   WORKDIR     the folder the tests run in
#   PROPERTIES  the tests' properties, '|' between names and values
cmake_minimum_required(VERSION 3.20)

set(list_args --gtest_list_tests)
if(FILTER)
  list(APPEND list_args "--gtest_filter=${FILTER}")
endif()
execute_process(COMMAND "${PROGRAM}" ${list_args} WORKING_DIRECTORY "${WORKDIR}" TIMEOUT 60
                OUTPUT_VARIABLE listed ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${PROGRAM} could not list its tests (${status}):\n${listed}\n${errors}")
endif()

# What GoogleTest prints of a parameter (after '#') may hold anything: it is not read, and the
# characters that would split or bracket a CMake list go before the lines are split.
string(REGEX REPLACE "[][;\\\\]" "_" listed "${listed}")
string(REPLACE "\n" ";" lines "${listed}")

set(names "")
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line MATCHES "^([A-Za-z0-9_/]+\\.)$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(suite AND line MATCHES "^  ([A-Za-z0-9_/]+)$")
    set(test "${CMAKE_MATCH_1}")
    # GoogleTest runs no test whose suite or own name begins with DISABLED_, there or after a '/'.
    if(NOT test MATCHES "(^|/)DISABLED_" AND NOT suite MATCHES "(^|/)DISABLED_")
      list(APPEND names "${suite}${test}")
    endif()
  endif()
endforeach()

string(REPLACE "|" ";" properties "${PROPERTIES}")
set(out "")
# One ctest test running `cases` (GoogleTest names) under `name`.
macro(add_one name cases)
  list(JOIN ${cases} ":" filter)
  string(APPEND out "add_test([=[${name}]=] bash [==[${CMAKE_CURRENT_LIST_DIR}/run-cases.sh]==] [==[${PROGRAM}]==] "
                    "[==[--gtest_filter=${filter}]==])\n")
  string(APPEND out "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]")
  foreach(p IN LISTS properties)
    string(APPEND out " [==[${p}]==]")
  endforeach()
  # Not what the output says (another run's text it quotes, a skip before a failure): run-cases.sh
  # says a skip, when every case skipped (a known limit, a missing tool), by its status.
  string(APPEND out " SKIP_RETURN_CODE 77)\n")
endmacro()

# Flushes the batch gathered in `batch`, whose names begin with `family` and `sep`.
macro(flush)
  list(LENGTH batch count)
  if(count EQUAL 1)
    add_one("${batch}" batch)
  elseif(count GREATER 1)
    list(GET batch 0 first)
    list(GET batch -1 last)
    string(LENGTH "${family}${sep}" skip)
    string(SUBSTRING "${last}" ${skip} -1 last)
    add_one("${first}..${last}" batch)
  endif()
  set(batch "")
endmacro()

set(batch "")
set(family "")
set(sep "")
foreach(name IN LISTS names)
  # A table's cases are "Prefix/Suite.Test/Case": the table is what comes before the last '/' after
  # the suite's dot. Other tests are "Suite.Test", of their suite.
  if(name MATCHES "^([^.]+\\.[^/]+)/[^/]+$")
    set(this "${CMAKE_MATCH_1}")
    set(this_sep "/")
  elseif(name MATCHES "^([^.]+)\\.[^/]+$")
    set(this "${CMAKE_MATCH_1}")
    set(this_sep ".")
  else()
    set(this "${name}")
    set(this_sep "")
  endif()
  list(LENGTH batch count)
  if(NOT this STREQUAL family OR NOT this_sep STREQUAL sep OR count GREATER_EQUAL BATCH)
    flush()
  endif()
  set(family "${this}")
  set(sep "${this_sep}")
  list(APPEND batch "${name}")
endforeach()
flush()

file(WRITE "${OUT}" "${out}")
