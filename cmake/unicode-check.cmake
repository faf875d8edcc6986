# Runs extract/unicode/make_table.py into OUT and compares what it writes
# with the committed table in SOURCE; for the test of tests/CMakeLists.txt.
# Takes PYTHON (empty when not found), UCD, SOURCE and OUT. Without python3
# or the database it says the check is skipped, or fails when the CI
# environment variable is set.
if(NOT PYTHON OR NOT EXISTS "${UCD}/UnicodeData.txt")
  set(why "needs python3 and the Unicode Character Database in ${UCD} (Debian: unicode-data)")
  if(DEFINED ENV{CI})
    message(FATAL_ERROR "unicode-check: ${why}; under CI the check may not be skipped")
  endif()
  message("unicode-check: skipped: ${why}")
  return()
endif()
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND "${PYTHON}" "${SOURCE}/make_table.py" --ucd "${UCD}" --out "${OUT}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "unicode-check: make_table.py failed")
endif()
foreach(name unicode_table.h unicode_table.cpp)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${OUT}/${name}" "${SOURCE}/${name}"
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "unicode-check: extract/unicode/${name} is not what make_table.py "
                        "writes; run python3 extract/unicode/make_table.py and commit the result")
  endif()
endforeach()
message("unicode-check: extract/unicode/unicode_table.h and .cpp are current")
