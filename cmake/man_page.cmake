# Writes the package's man page from `skyloop --help` (help2man), then gzips it reproducibly.
#   cmake -DEXE=... -DOUT=.../skyloop.6 -DVERSION=... -DHELP2MAN=... -DGZIP=... -P man_page.cmake
# The --help text of --content names the folders this build would search (the build folder among
# them); the page names the installed one instead.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env SKYLOOP_CONTENT=/usr/share/skyloop/content
          ${HELP2MAN} --no-info --section=6 --version-string=${VERSION}
          "--name=touch-screen music toy: a night city that plays music when you touch it" ${EXE}
  OUTPUT_VARIABLE page COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "Content folder\\.[^\n]*"
       "Content folder. Without this option: $SKYLOOP_CONTENT, else the content installed beside the program (/usr/share/skyloop/content)."
       page "${page}")
file(WRITE ${OUT} "${page}")
execute_process(COMMAND ${GZIP} -9nf ${OUT} COMMAND_ERROR_IS_FATAL ANY)
