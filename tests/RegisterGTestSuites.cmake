# Run after a test executable is built (cmake -P): lists its GoogleTest tests
# and writes the ctest file that registers them, one ctest test per test
# suite (run as `<exe> --gtest_filter=<Suite>.*`, named <Suite>), or one per
# test (named <Suite>.<Test>) for the suites in EACH_TEST_SUITES or for every
# suite when EACH_TEST is set. The properties every test of the executable
# shares are set by the include file that lumivox_register_gtests writes.
#
# Input (-D): TEST_EXECUTABLE, TEST_EXECUTOR (emulator, a list), TEST_LIST
# (the variable the file sets to the test names), EACH_TEST,
# EACH_TEST_SUITES (a list), TEST_TIMEOUT (a test's limit), SUITE_TIMEOUT_CAP
# (the largest limit of a suite run as one process), CTEST_FILE (the output).
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${TEST_EXECUTABLE}")
  message(FATAL_ERROR "No test executable at ${TEST_EXECUTABLE}")
endif()
execute_process(COMMAND ${TEST_EXECUTOR} "${TEST_EXECUTABLE}" --gtest_list_tests
                TIMEOUT 60
                OUTPUT_VARIABLE output
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${output}")
endif()

# A ctest file argument, quoted so that nothing in it is read as CMake syntax.
function(lumivox_quote value out)
  set(${out} "[==[${value}]==]" PARENT_SCOPE)
endfunction()

set(executor)
foreach(part IN LISTS TEST_EXECUTOR)
  lumivox_quote("${part}" quoted)
  string(APPEND executor " ${quoted}")
endforeach()
lumivox_quote("${TEST_EXECUTABLE}" executable)

# The --gtest_list_tests output: a suite's line ends with '.' (and may carry
# "  # TypeParam = ..."), each of its tests follows indented (and may carry
# "  # GetParam() = ..."). Lines are split by hand: a parameter's printed
# value may hold ';'.
string(REPLACE ";" "\\;" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(suites)
set(suite)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
    set(tests_${suite})
  elseif(suite AND line MATCHES "^  ([^ ]+)")
    math(EXPR count_${suite} "${count_${suite}} + 1")
    list(APPEND tests_${suite} "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(script "")
set(names)
set(each_names)
foreach(suite IN LISTS suites)
  if(EACH_TEST OR suite IN_LIST EACH_TEST_SUITES)
    foreach(test IN LISTS tests_${suite})
      set(name "${suite}.${test}")
      lumivox_quote("${name}" quoted)
      string(APPEND script "add_test(${quoted}${executor} ${executable} [==[--gtest_filter=${name}]==]"
                           " --gtest_also_run_disabled_tests)\n"
                           "set_tests_properties(${quoted} PROPERTIES TIMEOUT ${TEST_TIMEOUT})\n")
      if(suite MATCHES "^DISABLED_" OR test MATCHES "^DISABLED_")
        string(APPEND script "set_tests_properties(${quoted} PROPERTIES DISABLED TRUE)\n")
      endif()
      list(APPEND names "${name}")
      list(APPEND each_names "${name}")
    endforeach()
  else()
    # The suite's limit covers each of its tests at a test's limit, up to the
    # cap: a hung test still ends the run.
    math(EXPR timeout "${TEST_TIMEOUT} * ${count_${suite}}")
    if(timeout GREATER SUITE_TIMEOUT_CAP)
      set(timeout ${SUITE_TIMEOUT_CAP})
    endif()
    lumivox_quote("${suite}" quoted)
    string(APPEND script "add_test(${quoted}${executor} ${executable} [==[--gtest_filter=${suite}.*]==])\n"
                         "set_tests_properties(${quoted} PROPERTIES TIMEOUT ${timeout})\n")
    if(suite MATCHES "^DISABLED_")
      string(APPEND script "set_tests_properties(${quoted} PROPERTIES DISABLED TRUE)\n")
    endif()
    list(APPEND names "${suite}")
  endif()
endforeach()
string(APPEND script "set(${TEST_LIST} [==[${names}]==])\n"
                     "set(${TEST_LIST}_EACH [==[${each_names}]==])\n")
file(WRITE "${CTEST_FILE}" "${script}")
