# Realistic programs run through the vyx executable: each in its own process
# (in four checks of a quarter each, which run side by side), then all of them
# in one process with collections between them.
foreach(k RANGE 1 4)
  add_test(NAME programs.${k}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/programs/run_programs.py $<TARGET_FILE:vyx> --shard=${k}/4)
endforeach()
add_test(NAME programs.together
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/programs/run_programs.py $<TARGET_FILE:vyx> --together)
# Stressed, each program collects at every third allocation in its own
# process (a prime, so that collections fall at a different place each time
# round a loop; at every allocation the programs took two fifths of the
# stressed run, one program building a large map alone two minutes); taken
# together they collect at every 29th: their heap is many times a single
# program's, and a collection walks it whole (at every 13th, as most checks
# collect, they were a tenth of the stressed run on two cores).
foreach(k RANGE 1 4)
  set_tests_properties(programs.${k} PROPERTIES ENVIRONMENT "VYX_GC_STRESS_N=3")
endforeach()
set_tests_properties(programs.together PROPERTIES ENVIRONMENT "VYX_GC_STRESS_N=29")
