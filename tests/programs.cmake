# Realistic programs run through the vyx executable: each in its own process
# (in four checks of a quarter each, which run side by side), then all of them
# in one process with collections between them.
foreach(k RANGE 1 4)
  add_test(NAME programs.${k}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/programs/run_programs.py $<TARGET_FILE:vyx> --shard=${k}/4)
endforeach()
add_test(NAME programs.together
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/programs/run_programs.py $<TARGET_FILE:vyx> --together)
# Stressed, each program collects at every allocation in its own process;
# taken together they collect at every 13th, as most checks do: their heap is
# many times a single program's, and a collection walks it whole (at every
# allocation this one check took more than a quarter of its run's time).
set_tests_properties(programs.together PROPERTIES ENVIRONMENT "VYX_GC_STRESS_N=13")
