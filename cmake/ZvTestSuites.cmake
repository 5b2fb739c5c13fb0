# zv_gtest_suites(<target> [EACH_CASE] [WORKING_DIRECTORY <dir>] [PROPERTIES <name> <value>...])
#
# Registers a GoogleTest program with CTest as one test per test suite: the
# program run with --gtest_filter=<Suite>.*, so the cases of a suite share one
# process (a sanitizer program's start-up costs about a quarter of a CPU second
# and thousands of page faults, which one process per case paid thousands of
# times). The CTest test is named after the suite; gtest's own output, which
# names every case and the one that failed, is the test's output.
#
# The cases are listed when ctest runs and the program is newer than the last
# list (as gtest_discover_tests' PRE_TEST mode does). With ZV_TEST_CASES=1 in
# the environment ctest registers one test per case instead, named
# <Suite>.<Case>, so that `ZV_TEST_CASES=1 ctest -R Suite.Case` runs one case
# as a process of its own.
#
# EACH_CASE registers one test per case always: for programs whose cases
# spend seconds each in waits of their own (the namespace labs' tests), where
# running them side by side saves far more than a process start costs.
#
# PROPERTIES are given to every test. A TIMEOUT among them is a case's: a
# suite gets it plus 30 s for each further case, at most three times it.
# A suite is reported as skipped only when every case of it was skipped.
#
# Suites that need a facility a wrapper starts for them (a session bus with a
# keyring, say) are named by the program's target properties
# ZV_LAUNCH_SUITES (a regular expression on the suite's name) and
# ZV_LAUNCHER (the wrapper's command, given the program and its filter):
# each such suite, or case, runs in a wrapper of its own, so its facility is
# fresh and gone after it, and no test stands skipped for the want of it. A
# wrapper that exits with 77 reports the test skipped (the facility is not
# installed). A program whose suites need two kinds of wrapper names the
# second in ZV_LAUNCH_SUITES_2 and ZV_LAUNCHER_2; the first rule that matches
# a suite is its wrapper.
#
# A program's target property ZV_TEST_PROPERTIES (name value ...) adds
# properties to each of its tests after the PROPERTIES given here (a fixture
# its suites need, say).
set(ZV_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ZvTestSuitesAdd.cmake)

function(zv_gtest_suites target)
  cmake_parse_arguments(G "EACH_CASE" "WORKING_DIRECTORY" "PROPERTIES" ${ARGN})
  if(NOT G_WORKING_DIRECTORY)
    set(G_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  string(CONCAT content
    "include([==[${ZV_GTEST_SUITES_SCRIPT}]==])\n"
    "set(_zv_launch_suites [==[$<TARGET_PROPERTY:${target},ZV_LAUNCH_SUITES>]==])\n"
    "set(_zv_launcher [==[$<TARGET_PROPERTY:${target},ZV_LAUNCHER>]==])\n"
    "set(_zv_launch_suites_2 [==[$<TARGET_PROPERTY:${target},ZV_LAUNCH_SUITES_2>]==])\n"
    "set(_zv_launcher_2 [==[$<TARGET_PROPERTY:${target},ZV_LAUNCHER_2>]==])\n"
    "zv_gtest_register([==[${target}]==] [==[$<TARGET_FILE:${target}>]==] [==[${base}]==]\n"
    "                  [==[${G_WORKING_DIRECTORY}]==]\n"
    "                  [==[${G_PROPERTIES}$<$<BOOL:$<TARGET_PROPERTY:${target},ZV_TEST_PROPERTIES>>:;$<TARGET_PROPERTY:${target},ZV_TEST_PROPERTIES>>]==]\n"
    "                  ${G_EACH_CASE})\n")
  file(GENERATE OUTPUT "${base}_suites_include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_suites_include.cmake")
endfunction()
