# The manual page as plain text for the Windows zip, where there is no `man`:
# formatted for 80 columns in ASCII (groff's fallbacks stand in for other
# characters, so that any code page shows it), without the overstrikes that
# make bold and underline on a terminal, and with CR LF line ends as the
# zip's other texts have. Nothing in it depends on the time or the place of
# the build. Run as cmake -DGROFF=... -DPAGE=... -DOUT=... -P manual_text.cmake.
execute_process(COMMAND ${GROFF} -man -mtty-char -Tascii -rLL=80n -P-cbou ${PAGE}
                OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE failed)
if(failed OR warnings)
  message(FATAL_ERROR "groff could not format ${PAGE} as text:\n${warnings}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
