# The include directions between the source layers (scripts/check_layers.py),
# and the checker's own test: small trees with one include each, and copies of
# this tree with an upward include added, which must fail at that line.
add_test(NAME layers.includes COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check_layers.py ${CMAKE_SOURCE_DIR})
add_test(NAME layers.checker COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/layers/check_checker.py
         ${CMAKE_SOURCE_DIR}/scripts/check_layers.py)
# Every path a README names exists (scripts/check_readmes.py), and the
# checker's own test on small trees.
add_test(NAME layers.readmes COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check_readmes.py ${CMAKE_SOURCE_DIR})
add_test(NAME layers.readme_checker COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/layers/check_readme_checker.py
         ${CMAKE_SOURCE_DIR}/scripts/check_readmes.py)
# None runs vyx: the stressed run leaves them out.
set_tests_properties(layers.includes layers.checker layers.readmes layers.readme_checker PROPERTIES LABELS walked)
# Functions of the product that nothing calls (scripts/dead-code), from the
# sanitized build's objects, which are compiled for it.
if(VYX_SANITIZE AND CMAKE_GENERATOR STREQUAL "Ninja")
  add_test(NAME layers.dead_code COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/dead-code --build ${CMAKE_BINARY_DIR})
  set_tests_properties(layers.dead_code PROPERTIES LABELS walked)
endif()
# An error raised under try may reach it by a jump (evaluator/protect.h): no
# function on that path may have a cleanup or a catch. Read from the optimized
# executable's unwind data, where what inlining moved is where it runs; and
# the checker's own test on small programs.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT VYX_SANITIZE)
  add_test(NAME layers.jump_path COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check_jump_path.py
           $<TARGET_FILE:vyx> ${CMAKE_SOURCE_DIR}/evaluator/jump_path.txt)
endif()
add_test(NAME layers.jump_checker COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/layers/check_jump_checker.py
         ${CMAKE_SOURCE_DIR}/scripts/check_jump_path.py)
set_tests_properties(layers.jump_checker PROPERTIES LABELS walked)
