# The libFuzzer targets, configured by scripts/fuzz-lexer, scripts/fuzz-vyxbin
# and scripts/fuzz-images (clang, with -fsanitize=fuzzer-no-link in the flags);
# they link what the runtime links.
option(VYX_FUZZ "Build the fuzz targets (clang and libFuzzer)" OFF)
if(VYX_FUZZ)
  foreach(target lexer_fuzz vyxbin_fuzz image_fuzz)
    add_executable(${target} ${CMAKE_SOURCE_DIR}/tests/fuzz/${target}.cpp)
    target_link_libraries(${target} PRIVATE vyxcore)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  endforeach()
endif()
# The decoded tier against the walker (scripts/fuzz-decoded) on a fixed seed:
# a few hundred generated programs, a tenth of them also under collection
# stress, in the Release build, whose blocks run decoded. A stack overflow
# raised at another call on each side is left out: where it is raised depends
# on the tier and the build.
if(VYX_DECODED AND NOT VYX_SANITIZE AND NOT VYX_GC_STRESS)
  add_test(NAME fuzz.decoded COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/fuzz-decoded
    --vyx $<TARGET_FILE:vyx> --seed 1 --count 300 --jobs 2 --timeout 10 --leave-out-stack-overflows
    --out ${CMAKE_BINARY_DIR}/fuzz-decoded-out)
endif()
