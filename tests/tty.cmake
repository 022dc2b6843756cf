# The console on a real terminal, driven through tmux.
add_test(NAME tty.prompt COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/tty/prompt.py $<TARGET_FILE:vyx>)
add_test(NAME tty.width COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/tty/width.py $<TARGET_FILE:vyx>)
add_test(NAME tty.end COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/tty/end.py $<TARGET_FILE:vyx>)
add_test(NAME tty.quit COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/tty/quit.py $<TARGET_FILE:vyx>)
add_test(NAME tty.measure COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/tty/measure.py $<TARGET_FILE:vyx>)
add_test(NAME tty.preproc_halt COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/tty/preproc_halt.py $<TARGET_FILE:vyx>)
add_test(NAME tty.trace_width COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/tty/trace_width.py $<TARGET_FILE:vyx>)
add_test(NAME tty.title COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/tty/title.py $<TARGET_FILE:vyx>)
add_test(NAME tty.help_width COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/tty/help_width.py $<TARGET_FILE:vyx>)
add_test(NAME tty.editor COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/tty/editor.py $<TARGET_FILE:vyx>)
add_test(NAME tty.leave COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/tty/leave.py $<TARGET_FILE:vyx>)
add_test(NAME tty.wrap COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/tty/wrap.py $<TARGET_FILE:vyx>)
# Frames of the terminal backend, drawn by tmux as the terminal.
if(TARGET vyx_unit)
  add_test(NAME tty.frames COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/tty/frames.py $<TARGET_FILE:vyx_unit>)
  # A view over the real event loop, driven by keys and mouse reports.
  add_test(NAME tty.view_events COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/tty/view_events.py $<TARGET_FILE:vyx_unit>)
endif()
