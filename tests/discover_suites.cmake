# Writes one CTest entry per GoogleTest suite of a test program, run after each build of it:
#   cmake -DTEST_EXECUTABLE=... -DCTEST_FILE=... -DEXCLUDE=regex -DTIMEOUT=seconds -P discover_suites.cmake
# A suite runs in one process: starting the sanitized test program (and its leak check at exit)
# costs more than most tests, so paying it once per suite rather than once per test saves most of
# a run. Suites whose name matches EXCLUDE are left to entries of their own.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${status}):\n${listing}${errors}")
endif()

# A suite's line starts in the first column and ends its name with a dot ("Suite." or
# "Prefix/Suite.", a typed suite's followed by "  # TypeParam = ..."); its tests are indented.
string(REGEX MATCHALL "\n[^ \n#][^ \n]*\\." suites "\n${listing}")
set(script "")
set(count 0)
foreach(line IN LISTS suites)
  string(REGEX REPLACE "^\n(.*)\\.$" "\\1" suite "${line}")
  if(suite MATCHES "${EXCLUDE}")
    continue()
  endif()
  string(APPEND script
    "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${TIMEOUT})\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} listed no test suites:\n${listing}")
endif()
file(WRITE "${CTEST_FILE}" "${script}")
