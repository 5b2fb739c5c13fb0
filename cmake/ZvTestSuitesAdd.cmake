# Run by ctest through a directory's TEST_INCLUDE_FILES (see ZvTestSuites.cmake):
# lists a GoogleTest program's cases when the program is newer than the last
# list, and registers one test per suite, or per case with ZV_TEST_CASES=1.

# A suite counts as skipped only when gtest passed none of its cases, skipped
# some and reported nothing after them: a failed case's "[  FAILED  ]" lines
# come after the skipped ones, so they stop the match and the exit code rules.
set(_zv_gtest_script "${CMAKE_CURRENT_LIST_FILE}")
set(_zv_suite_skipped [==[\[  PASSED  \] 0 tests\.[^[]*(\[  SKIPPED \] [^[]*)+$]==])

function(_zv_quote out value)
  set(${out} "[==[${value}]==]" PARENT_SCOPE)
endfunction()

# The wrapper's words before the program for `suite`, and its skip code, when
# the suite needs a wrapper (in the caller's qlauncher and qlauncher_2, by the
# rules _zv_launch_suites and _zv_launch_suites_2, the first that matches).
macro(_zv_launch_for suite launch_var skip_var)
  set(${launch_var} "")
  set(${skip_var} "")
  if(NOT "${_zv_launch_suites}" STREQUAL "" AND NOT qlauncher STREQUAL "" AND "${suite}" MATCHES "${_zv_launch_suites}")
    set(${launch_var} "${qlauncher}")
    set(${skip_var} " SKIP_RETURN_CODE 77")
  elseif(NOT "${_zv_launch_suites_2}" STREQUAL "" AND NOT qlauncher_2 STREQUAL ""
         AND "${suite}" MATCHES "${_zv_launch_suites_2}")
    set(${launch_var} "${qlauncher_2}")
    set(${skip_var} " SKIP_RETURN_CODE 77")
  endif()
endmacro()

# Writes <base>_suites.cmake and <base>_cases.cmake from the program's list.
function(_zv_gtest_write target exe base workdir props)
  execute_process(COMMAND "${exe}" --gtest_list_tests
                  WORKING_DIRECTORY "${workdir}" TIMEOUT 60
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(WARNING "${exe} --gtest_list_tests failed (${rc}):\n${output}${errors}")
    file(REMOVE "${base}_suites.cmake" "${base}_cases.cmake")
    return()
  endif()

  # A TIMEOUT among the properties is one case's.
  set(timeout "")
  list(FIND props TIMEOUT at)
  if(at GREATER -1)
    math(EXPR next "${at} + 1")
    list(GET props ${next} timeout)
    list(REMOVE_AT props ${next} ${at})
  endif()
  set(common "")
  foreach(p IN LISTS props)
    _zv_quote(q "${p}")
    string(APPEND common " ${q}")
  endforeach()
  _zv_quote(qexe "${exe}")
  _zv_quote(qdir "${workdir}")
  _zv_quote(qskip "${_zv_suite_skipped}")
  # The wrapper of the suites that need one (see ZvTestSuites.cmake).
  set(qlauncher "")
  foreach(part IN LISTS _zv_launcher)
    _zv_quote(q "${part}")
    string(APPEND qlauncher "${q} ")
  endforeach()
  set(qlauncher_2 "")
  foreach(part IN LISTS _zv_launcher_2)
    _zv_quote(q "${part}")
    string(APPEND qlauncher_2 "${q} ")
  endforeach()

  # Comments (a parameter's or type's value) may hold any character: names do not.
  string(REPLACE ";" "_" output "${output}")
  string(REPLACE "[" "_" output "${output}")
  string(REPLACE "]" "_" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(suites "")
  set(cases "")
  set(suite "")
  set(count 0)
  set(flush "")
  foreach(line IN LISTS lines ITEMS "<end>.")
    if(line MATCHES "^([A-Za-z0-9_/]+|<end>)\\.( +#.*)?$")
      set(next_suite "${CMAKE_MATCH_1}")
      if(NOT suite STREQUAL "")
        set(t "")
        if(timeout)
          math(EXPR t "${timeout} + 30 * (${count} - 1)")
          math(EXPR cap "3 * ${timeout}")
          if(t GREATER cap)
            set(t ${cap})
          endif()
          set(t " TIMEOUT ${t}")
        endif()
        _zv_quote(qs "${suite}")
        _zv_quote(qf "--gtest_filter=${suite}.*")
        _zv_launch_for("${suite}" launch skip77)
        string(APPEND suites "add_test(${qs} ${launch}${qexe} ${qf})\n"
               "set_tests_properties(${qs} PROPERTIES WORKING_DIRECTORY ${qdir}"
               " SKIP_REGULAR_EXPRESSION ${qskip}${skip77}${common}${t})\n")
        if(suite MATCHES "^DISABLED_")
          string(APPEND suites "set_tests_properties(${qs} PROPERTIES DISABLED TRUE)\n")
        endif()
      endif()
      set(suite "${next_suite}")
      set(count 0)
    elseif(NOT suite STREQUAL "" AND line MATCHES "^  ([A-Za-z0-9_/]+)( +#.*)?$")
      set(case "${CMAKE_MATCH_1}")
      math(EXPR count "${count} + 1")
      _zv_quote(qc "${suite}.${case}")
      _zv_quote(qf "--gtest_filter=${suite}.${case}")
      set(t "")
      if(timeout)
        set(t " TIMEOUT ${timeout}")
      endif()
      _zv_launch_for("${suite}" launch skip77)
      string(APPEND cases "add_test(${qc} ${launch}${qexe} ${qf} --gtest_also_run_disabled_tests)\n"
             "set_tests_properties(${qc} PROPERTIES WORKING_DIRECTORY ${qdir}"
             " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]${skip77}${common}${t})\n")
      if(suite MATCHES "^DISABLED_" OR case MATCHES "^DISABLED_")
        string(APPEND cases "set_tests_properties(${qc} PROPERTIES DISABLED TRUE)\n")
      endif()
    endif()
  endforeach()
  file(WRITE "${base}_suites.cmake" "${suites}")
  file(WRITE "${base}_cases.cmake" "${cases}")
endfunction()

# An optional sixth argument, true: one test per case (EACH_CASE).
function(zv_gtest_register target exe base workdir props)
  set(each_case "${ARGV5}")
  if(NOT EXISTS "${exe}")
    add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
    return()
  endif()
  if(NOT EXISTS "${base}_suites.cmake" OR NOT "${base}_suites.cmake" IS_NEWER_THAN "${exe}"
     OR NOT "${base}_suites.cmake" IS_NEWER_THAN "${_zv_gtest_script}"
     OR NOT "${base}_suites.cmake" IS_NEWER_THAN "${base}_suites_include.cmake")
    _zv_gtest_write("${target}" "${exe}" "${base}" "${workdir}" "${props}")
  endif()
  if(NOT EXISTS "${base}_suites.cmake")
    # The program could not list its cases: a test that runs the listing
    # again shows why, and fails.
    add_test(${target}_LIST_FAILED "${exe}" --gtest_list_tests)
    return()
  endif()
  if(each_case OR "$ENV{ZV_TEST_CASES}")
    include("${base}_cases.cmake")
  else()
    include("${base}_suites.cmake")
  endif()
endfunction()
