# The tool's man page: help2man over `TOOL --help` and `TOOL --version`, with
# the sections of INCLUDE (description, examples, exit status), gzipped for
# Debian (gzip -9n: no name, no time stamp). Run by the build:
#   cmake -DHELP2MAN=... -DGZIP=... -DTOOL=... -DINCLUDE=... -DOUTPUT=NAME.1.gz -P ManPage.cmake
# help2man takes the date from SOURCE_DATE_EPOCH when it is set.
foreach(_variable HELP2MAN GZIP TOOL INCLUDE OUTPUT)
    if(NOT DEFINED ${_variable})
        message(FATAL_ERROR "ManPage.cmake: ${_variable} is not set")
    endif()
endforeach()
string(REGEX REPLACE "\\.gz$" "" _page "${OUTPUT}")
execute_process(COMMAND ${HELP2MAN} --no-info --section=1 --include=${INCLUDE} --output=${_page} ${TOOL}
    COMMAND_ERROR_IS_FATAL ANY)

file(READ ${_page} _text)
# The defaults that are the build machine's core count (--jobs, --threads)
# are not the user's: the option's text says "default: the cores".
string(REGEX REPLACE "(\\\\fB\\\\-\\\\-(jobs|threads)\\\\fR[^\n]*)=[0-9]+\n" "\\1\n" _text "${_text}")
# An option whose name and default fill the help's first column has its text
# on the same line; help2man then makes one hanging paragraph of both.
# Split them into a tag and its text like every other option.
string(REGEX REPLACE "\n\\.HP\n(\\\\fB\\\\-[^ \n]+\\\\fR [^ \n]+) ([^\n]+)\n" "\n.TP\n\\1\n\\2\n" _text "${_text}")
file(WRITE ${_page} "${_text}")

execute_process(COMMAND ${GZIP} -9 -n -f ${_page} COMMAND_ERROR_IS_FATAL ANY)
