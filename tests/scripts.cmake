# Scripts run by the vyx executable, with their expected output and status.
if(VYX_SANITIZE)
  set(VYX_SCRIPTS_SANITIZED --sanitized)
endif()
add_test(NAME scripts COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/scripts/run_scripts.py $<TARGET_FILE:vyx>
  ${VYX_SCRIPTS_SANITIZED})
# A text of many lines piped into the console: each line scanned once, so it
# is read in moments.
add_test(NAME scripts.long_input COMMAND sh -c "awk 'BEGIN { print \"t: {\"; for (i = 0; i < 100000; i++) print \"a line of text\"; print \"}\"; print \"print length? t\" }' | $<TARGET_FILE:vyx>")
set_tests_properties(scripts.long_input PROPERTIES PASS_REGULAR_EXPRESSION "\n1500001\n" TIMEOUT 60)
# The profiler's printed report, its durations matched rather than compared.
add_test(NAME scripts.profile_report COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/scripts/profile_report.py $<TARGET_FILE:vyx>)
