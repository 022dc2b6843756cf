# Start-up: the command line, the cache path, failing library modules, the
# split, and the generator refusing a manifest or a routine spec it cannot use.
add_test(NAME boot COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/boot/run_boot.py $<TARGET_FILE:vyx>
  $<TARGET_FILE:gen_boot_data> ${CMAKE_SOURCE_DIR} ${VYX_BOOT_BLOB} ${VYX_BUILD_SETTINGS})
# The stress build runs the library's start-up with a collection at every
# allocation only when asked: once here, a program that uses what it made.
add_test(NAME boot.stressed
  COMMAND sh -c "printf 'print [pi 1 + 2 type? :append]\\n' | $<TARGET_FILE:vyx>")
set_tests_properties(boot.stressed PROPERTIES ENVIRONMENT "VYX_GC_STRESS_BOOT=1"
  PASS_REGULAR_EXPRESSION "3.141592653589793 3 action")
# VYX_GC_STRESS=1 stresses any build; and the sanitized build's stressed run
# (scripts/test) really is stressed.
add_test(NAME boot.stress_asked COMMAND $<TARGET_FILE:vyx> ${CMAKE_SOURCE_DIR}/tests/boot/stress_probe.vyx)
set_tests_properties(boot.stress_asked PROPERTIES ENVIRONMENT VYX_GC_STRESS=1
  PASS_REGULAR_EXPRESSION "stressed: true")
if(VYX_SANITIZE AND NOT VYX_GC_STRESS)
  add_test(NAME boot.stressed_run COMMAND $<TARGET_FILE:vyx> ${CMAKE_SOURCE_DIR}/tests/boot/stress_probe.vyx)
  set_tests_properties(boot.stressed_run PROPERTIES LABELS stressed PASS_REGULAR_EXPRESSION "stressed: true")
endif()
# The console's launch: its settings file, a script's arguments and folder.
add_test(NAME boot.console COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/boot/run_console.py $<TARGET_FILE:vyx>)
# Entries typed line by line: the console's scan of the new line answers as
# the scan of the whole entry, over generated entries.
vyx_sized_test(NAME boot.console_scan COMMAND $<TARGET_FILE:vyx> ${CMAKE_SOURCE_DIR}/tests/boot/console-scan.vyx
  SANITIZED_ARGS 1500 STRESSED_ARGS 60)
foreach(t boot.console_scan boot.console_scan.stressed)
  if(TEST ${t})
    set_tests_properties(${t} PROPERTIES PASS_REGULAR_EXPRESSION "differ: 0 of [1-9]")
  endif()
endforeach()
# A Release build links the functions a start-up runs side by side, and the
# objects it touches, by lists kept in the tree: the check fails when a list
# has gone stale.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT VYX_SANITIZE)
  add_test(NAME boot.startup_order COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/boot/startup_order.py
    $<TARGET_FILE:vyx> ${CMAKE_SOURCE_DIR}/boot/startup_order.txt ${CMAKE_SOURCE_DIR}/boot/startup_data.txt)
endif()
# The interpreter runs on a stack of its own, large enough for code nested
# far deeper than a usual thread's stack allows (Release only: the sanitizers
# keep evaluation shallower).
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT VYX_SANITIZE)
  add_test(NAME boot.deep_nesting COMMAND $<TARGET_FILE:vyx> ${CMAKE_SOURCE_DIR}/tests/boot/deep-nesting.vyx)
  set_tests_properties(boot.deep_nesting PROPERTIES PASS_REGULAR_EXPRESSION "^depth: 100000\n$")
endif()
