# Writes the manual page IN as plain text to OUT, lines ending in CR LF for
# Windows, with no overstrike or escape sequences:
#   cmake -DGROFF=... -DIN=... -DOUT=... -P man-text.cmake
execute_process(COMMAND "${GROFF}" -man -rHY=0 -Tascii -P-cbou "${IN}"
                OUTPUT_VARIABLE text RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${GROFF} failed on ${IN}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
