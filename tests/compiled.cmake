# The library's compiled bodies against their Vyx bodies: the same generated
# calls run with the bodies on and off (VYX_COMPILED=0) must print the same
# results, errors and side effects. A build without the bodies has nothing
# to compare.
if(VYX_COMPILED_BODIES)
  vyx_sized_test(NAME compiled.differential
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/compiled/differential.py $<TARGET_FILE:vyx>
    SANITIZED_ARGS 1 1200 STRESSED_ARGS 1 300 20000)
endif()
