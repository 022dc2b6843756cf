# The console's shell commands (ls, ll, dir, pwd, cd, list-dir, expand) and
# about, run in a scratch folder.
add_test(NAME shell COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/shell/run_shell.py $<TARGET_FILE:vyx>)
