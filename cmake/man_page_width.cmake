# Fails when a line of the manual page, formatted for a terminal of 80
# columns, is wider than that: `man` on such a terminal would wrap it. The
# version comes into the page at configure time, so its width is only known
# here. Run as cmake -DGROFF=... -DPAGE=... -P man_page_width.cmake.
#
# ASCII output counts one column per byte. groff's fallbacks stand in for
# other characters and are never narrower than they are; a character without
# one would vanish and shorten its line, so groff's warning about it fails
# the check too.
execute_process(COMMAND ${GROFF} -man -mtty-char -Tascii -rLL=80n -P-cbou ${PAGE}
                OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE failed)
if(failed OR warnings)
  message(FATAL_ERROR "groff could not format ${PAGE} for a terminal:\n${warnings}")
endif()
string(REPEAT "[^\n]" 81 too_wide)
string(REGEX MATCH "[^\n]*${too_wide}[^\n]*" line "${text}")
if(line)
  message(FATAL_ERROR "${PAGE} has a line wider than 80 columns:\n${line}")
endif()
