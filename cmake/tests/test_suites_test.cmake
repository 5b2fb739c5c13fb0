# cmake -D WORK=<empty folder> -P test_suites_test.cmake
# The registration of cmake/ZvTestSuites.cmake on a program's listing, and the
# test of whether a suite was skipped on gtest's own summaries (the regular
# expression engine is the one ctest matches SKIP_REGULAR_EXPRESSION with).
include(${CMAKE_CURRENT_LIST_DIR}/../ZvTestSuitesAdd.cmake)
set_property(GLOBAL PROPERTY failures 0)
function(fail what)
  message("FAIL: ${what}")
  get_property(n GLOBAL PROPERTY failures)
  math(EXPR n "${n} + 1")
  set_property(GLOBAL PROPERTY failures ${n})
endfunction()
function(expect_equal value expected what)
  if(NOT value STREQUAL expected)
    fail("${what}: got '${value}'")
  endif()
endfunction()
function(expect_match text regex what)
  if(NOT text MATCHES "${regex}")
    fail("${what}")
  endif()
endfunction()

# A program that lists cases as gtest does: plain, parameterised and typed
# suites, comments holding any character, a disabled suite and case.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/lister" [===[#!/bin/sh
cat <<'LIST'
Running main() from gtest_main.cc
Plain.
  First
  Second
  DISABLED_Third
Rows/Table.
  Holds/0  # GetParam() = [a; b]
  Holds/1  # GetParam() = ]]==]
Typed/0.  # TypeParam = std::map<int, std::string>
  Size
DISABLED_Off.
  Any
Many.
LIST
i=0; while [ $i -lt 12 ]; do echo "  Case$i"; i=$((i+1)); done
]===])
file(CHMOD "${WORK}/lister" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
_zv_gtest_write(t "${WORK}/lister" "${WORK}/t" "${WORK}" "LABELS;unit;TIMEOUT;100")
file(READ "${WORK}/t_suites.cmake" suites)
file(READ "${WORK}/t_cases.cmake" cases)

string(REGEX MATCHALL "add_test\\(\\[==\\[[^]]*" added "${suites}")
string(REPLACE "add_test([==[" "" added "${added}")
expect_equal("${added}" "Plain;Rows/Table;Typed/0;DISABLED_Off;Many" "one test per suite")
expect_match("${suites}" [=[--gtest_filter=Rows/Table\.\*\]==\]]=] "a parameterised suite's filter")
expect_match("${suites}" "\\[==\\[Plain\\]==\\] PROPERTIES [^\n]* TIMEOUT 160\\)" "three cases: 100 s and 30 s for each further one")
expect_match("${suites}" "\\[==\\[Many\\]==\\] PROPERTIES [^\n]* TIMEOUT 300\\)" "twelve cases: at most three times 100 s")
expect_match("${suites}" [=[\[==\[DISABLED_Off\]==\] PROPERTIES DISABLED TRUE]=] "a disabled suite")
expect_match("${suites}" [=[\[==\[LABELS\]==\] \[==\[unit\]==\]]=] "the labels")
string(REGEX MATCHALL "add_test\\(" added "${cases}")
list(LENGTH added n)
expect_equal("${n}" 19 "one test per case in the other form")
expect_match("${cases}" [=[\[==\[Rows/Table\.Holds/1\]==\]]=] "a parameterised case's name")
expect_match("${cases}" [=[\[==\[Plain\.DISABLED_Third\]==\] PROPERTIES DISABLED TRUE]=] "a disabled case")
expect_match("${cases}" "\\[==\\[Plain\\.First\\]==\\] PROPERTIES [^\n]* TIMEOUT 100\\)" "a case's own time-out")

# Suites that need a wrapper run in it, with its skip code; the others as they are.
set(_zv_launch_suites "^Rows/")
set(_zv_launcher "sh;/src/run with bus.sh")
_zv_gtest_write(t "${WORK}/lister" "${WORK}/w" "${WORK}" "LABELS;unit")
file(READ "${WORK}/w_suites.cmake" wrapped)
file(READ "${WORK}/w_cases.cmake" wrapped_cases)
expect_match("${wrapped}" [=[add_test\(\[==\[Rows/Table\]==\] \[==\[sh\]==\] \[==\[/src/run with bus\.sh\]==\] \[==\[[^]]*/lister\]==\] ]=]
             "a suite that needs the wrapper runs in it")
expect_match("${wrapped}" [=[\[==\[Rows/Table\]==\] PROPERTIES [^
]* SKIP_RETURN_CODE 77]=] "the wrapper's skip code")
expect_match("${wrapped}" [=[add_test\(\[==\[Plain\]==\] \[==\[[^]]*/lister\]==\] ]=] "the others run alone")
if(wrapped MATCHES [=[\[==\[Plain\]==\] PROPERTIES [^
]*SKIP_RETURN_CODE]=])
  fail("a suite without the wrapper takes no skip code")
endif()
expect_match("${wrapped_cases}" [=[add_test\(\[==\[Rows/Table\.Holds/0\]==\] \[==\[sh\]==\] ]=] "a case in the wrapper too")
# A second kind of wrapper for other suites; the first rule that matches wins.
set(_zv_launch_suites_2 "^(Rows/Table|Many)$")
set(_zv_launcher_2 "sh;/src/keyring.sh")
_zv_gtest_write(t "${WORK}/lister" "${WORK}/w2" "${WORK}" "LABELS;unit")
file(READ "${WORK}/w2_suites.cmake" wrapped)
expect_match("${wrapped}" [=[add_test\(\[==\[Rows/Table\]==\] \[==\[sh\]==\] \[==\[/src/run with bus\.sh\]==\] ]=]
             "the first rule that matches is the suite's wrapper")
expect_match("${wrapped}" [=[add_test\(\[==\[Many\]==\] \[==\[sh\]==\] \[==\[/src/keyring\.sh\]==\] ]=]
             "a suite of the second rule runs in its wrapper")
expect_match("${wrapped}" [=[\[==\[Many\]==\] PROPERTIES [^
]* SKIP_RETURN_CODE 77]=] "the second wrapper's skip code")
expect_match("${wrapped}" [=[add_test\(\[==\[Plain\]==\] \[==\[[^]]*/lister\]==\] ]=] "the others still run alone")
unset(_zv_launch_suites)
unset(_zv_launcher)
unset(_zv_launch_suites_2)
unset(_zv_launcher_2)

# gtest's summaries.
set(head "[----------] Global test environment tear-down\n[==========] 3 tests from 1 test suite ran. (5 ms total)\n")
set(all_skipped "${head}[  PASSED  ] 0 tests.\n[  SKIPPED ] 2 tests, listed below:\n[  SKIPPED ] S.A\n[  SKIPPED ] S.B\n")
set(skip_fail "${head}[  PASSED  ] 0 tests.\n[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] S.A\n[  FAILED  ] 1 test, listed below:\n[  FAILED  ] S.B\n\n 1 FAILED TEST\n")
set(skip_pass "${head}[  PASSED  ] 1 test.\n[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] S.A\n")
set(skip_report "${all_skipped}==1==ERROR: LeakSanitizer: detected memory leaks\n    #0 0x4 in malloc [heap]\n")
set(all_failed "${head}[  PASSED  ] 0 tests.\n[  FAILED  ] 2 tests, listed below:\n[  FAILED  ] S.A\n[  FAILED  ] S.B\n")
foreach(kind all_skipped skip_fail skip_pass skip_report all_failed)
  string(REGEX MATCH "${_zv_suite_skipped}" m "${${kind}}")
  if(m)
    list(APPEND seen ${kind})
  endif()
endforeach()
expect_equal("${seen}" all_skipped "only a suite with every case skipped counts as skipped")

get_property(failures GLOBAL PROPERTY failures)
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} checks failed")
endif()
message("all checks passed")
