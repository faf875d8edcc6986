# Compresses the file IN to the gzip file OUT:
#   cmake -DIN=... -DOUT=... [-DGZIP=/path/to/gzip] -P gzip.cmake
# gzip -n leaves out the name and the time stamp, so the same page always
# gives the same bytes, as Debian wants; without a gzip program, CMake's own
# archiver compresses it, with the time of the build in the header.
if(GZIP)
  execute_process(COMMAND "${GZIP}" -9 -n -c "${IN}" OUTPUT_FILE "${OUT}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${GZIP} failed on ${IN}")
  endif()
else()
  file(ARCHIVE_CREATE OUTPUT "${OUT}" PATHS "${IN}" FORMAT raw COMPRESSION GZip
       COMPRESSION_LEVEL 9)
endif()
