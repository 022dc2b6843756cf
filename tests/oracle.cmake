# Results checked against real peers and models: coreutils' encoders,
# python's struct and array, a set model, python3's float formatting and sorted,
# python3's str.split, str.replace, % and precedence for the library helpers.
# The collection-at-every-allocation run checks smaller samples.
foreach(name codecs numbers bitsets vectors helpers)
  add_test(NAME oracle.${name}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/oracle/${name}.py $<TARGET_FILE:vyx>)
endforeach()
# Under the sanitizers the same checks run on fewer random cases.
if(VYX_SANITIZE OR VYX_GC_STRESS)
  set_tests_properties(oracle.codecs oracle.bitsets oracle.vectors oracle.helpers PROPERTIES ENVIRONMENT VYX_ORACLE_ROUNDS=30)
endif()
vyx_sized_test(NAME oracle.float_form
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/oracle/float_form.py $<TARGET_FILE:vyx>
  SANITIZED_ARGS 20000 STRESSED_ARGS 500)
vyx_sized_test(NAME oracle.sort_oracle
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/oracle/sort_oracle.py $<TARGET_FILE:vyx>
  SANITIZED_ARGS --shapes=200000 STRESSED_ARGS --small)
# parse against python's re; collection at every allocation makes each case
# cost milliseconds, so that run takes fewer.
vyx_sized_test(NAME oracle.parse
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/oracle/parse.py $<TARGET_FILE:vyx>
  STRESSED_ENV VYX_PARSE_CASES=300)
# Dates against python's datetime (every day of years 1-9999, time texts) and
# money against python's decimal; the sanitized runs take samples.
vyx_sized_test(NAME oracle.dates
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/oracle/dates.py $<TARGET_FILE:vyx>
  SANITIZED_ARGS 97 2000 STRESSED_ARGS 997 300)
vyx_sized_test(NAME oracle.money
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/oracle/money.py $<TARGET_FILE:vyx>
  SANITIZED_ARGS 10000 STRESSED_ARGS 1000)
# The measuring helpers and the system object's handlers: zones against
# python's zoneinfo, clock's line, stats/show's columns, the current directory.
add_test(NAME oracle.measure
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/oracle/measure.py $<TARGET_FILE:vyx>)
# The JSON codec: the parsing corpus of tests/data/json-test-suite and
# generated values, both against python's json.
add_test(NAME oracle.json_suite
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/oracle/json_suite.py $<TARGET_FILE:vyx>)
vyx_sized_test(NAME oracle.json_values
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/oracle/json_values.py $<TARGET_FILE:vyx>
  SANITIZED_ARGS 500 STRESSED_ARGS 60)
# The CSV codec against python's csv module and the csv-spectrum files.
add_test(NAME oracle.csv_codec
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/oracle/csv_codec.py $<TARGET_FILE:vyx>)
if(VYX_SANITIZE OR VYX_GC_STRESS)
  set_tests_properties(oracle.csv_codec PROPERTIES ENVIRONMENT VYX_ORACLE_ROUNDS=60)
endif()
# decode-url against python's urllib.parse on generated URLs, and mutated
# URLs that must give none or an object, never an error.
vyx_sized_test(NAME oracle.urls
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/oracle/urls.py $<TARGET_FILE:vyx>
  STRESSED_ARGS 300)
