# Read by ctest before it runs or lists anything (the e2e directory's
# TEST_INCLUDE_FILES): a test e2e_CASE for every case that quorb_e2e_tests
# lists, each run alone against an X server of its own, with the variables
# of the group that names it in its environment, or with none more. So a
# case added to the source runs without being listed anywhere else; one that
# a group names but the binary lacks fails as a test of that name.
# The including file sets E2E_BINARY, E2E_RUNNER (the X server's wrapper),
# E2E_ENVIRONMENT, E2E_ENVIRONMENT_MODIFICATION, E2E_PROPERTIES (for every
# case) and E2E_GROUPS, and for each group G E2E_GROUP_G_ENVIRONMENT and
# E2E_GROUP_G_CASES.

cmake_policy(VERSION 3.25)

# A test NAME that fails, saying WHY.
macro(e2e_failing_test name why)
  add_test(${name} sh -c "echo \"FAIL: $1\"; exit 1" sh "${why}")
endmacro()

if(NOT EXISTS "${E2E_BINARY}")
  e2e_failing_test(e2e_cases_NOT_BUILT "${E2E_BINARY} is not built, so its cases are not known")
  return()
endif()
execute_process(COMMAND "${E2E_BINARY}" --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE failed)
if(NOT failed EQUAL 0)
  e2e_failing_test(e2e_cases_NOT_LISTED "${E2E_BINARY} --gtest_list_tests failed (${failed}): ${errors}")
  return()
endif()

# "Suite." on a line of its own, then "  Case" for each of its cases (a
# parameterised one with "  # GetParam() = ..." after it).
set(cases "")
set(suite "")
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( |$)")
    set(suite ${CMAKE_MATCH_1})
  elseif(line MATCHES "^  ([A-Za-z_][A-Za-z0-9_/]*)( |$)" AND suite)
    list(APPEND cases ${suite}.${CMAKE_MATCH_1})
  endif()
endforeach()

# The cases of each group, checked against the binary's.
set(grouped "")
foreach(group IN LISTS E2E_GROUPS)
  foreach(case IN LISTS E2E_GROUP_${group}_CASES)
    if(NOT "E2eTest.${case}" IN_LIST cases)
      e2e_failing_test(e2e_${case} "the group ${group} names the case ${case}, which ${E2E_BINARY} does not have")
    elseif(case IN_LIST grouped)
      e2e_failing_test(e2e_${case}_GROUPED_TWICE "the case ${case} is named by more than one group")
    else()
      list(APPEND grouped ${case})
      set(group_of_${case} ${group})
    endif()
  endforeach()
endforeach()

foreach(full IN LISTS cases)
  string(REGEX REPLACE "^E2eTest\\." "" case "${full}")
  set(environment ${E2E_ENVIRONMENT})
  if(DEFINED group_of_${case})
    list(PREPEND environment ${E2E_GROUP_${group_of_${case}}_ENVIRONMENT})
  endif()
  add_test(e2e_${case} "${E2E_RUNNER}" "${E2E_BINARY}" "--gtest_filter=${full}")
  set_tests_properties(e2e_${case} PROPERTIES
    ENVIRONMENT "${environment}"
    ENVIRONMENT_MODIFICATION "${E2E_ENVIRONMENT_MODIFICATION}"
    ${E2E_PROPERTIES})
endforeach()
