# Scripts run by the vyx executable, with their expected output and status.
if(VYX_SANITIZE)
  set(VYX_SCRIPTS_SANITIZED --sanitized)
endif()
add_test(NAME scripts COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/scripts/run_scripts.py $<TARGET_FILE:vyx>
  ${VYX_SCRIPTS_SANITIZED})
# A text of many lines piped into the console: each line scanned once, so it
# is read in moments.
# (Fewer lines when every allocation collects: each line runs library code.)
vyx_sized_test(NAME scripts.long_input
  COMMAND sh ${CMAKE_SOURCE_DIR}/tests/scripts/long-input.sh $<TARGET_FILE:vyx>
  SANITIZED_ARGS 100000 STRESSED_ARGS 2000)
foreach(t scripts.long_input scripts.long_input.stressed)
  if(TEST ${t})
    set_tests_properties(${t} PROPERTIES PASS_REGULAR_EXPRESSION "\ntrue\n" TIMEOUT 60)
  endif()
endforeach()
# The profiler's printed report, its durations matched rather than compared.
add_test(NAME scripts.profile_report COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/scripts/profile_report.py $<TARGET_FILE:vyx>)
