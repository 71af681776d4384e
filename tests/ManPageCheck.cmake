# Fails when the man page made by help2man (cmake/ManPage.cmake) leaves out
# an option of the tool's --help, shows an option without its type or
# default as --help shows them, repeats --help's description after its own
# or says a paragraph twice.
#   cmake -DTOOL=<autocorrect> -DPAGE=<autocorrect.1.gz> -DGZIP=<gzip> -P ManPageCheck.cmake
execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE help COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${GZIP} -dc ${PAGE} OUTPUT_VARIABLE page COMMAND_ERROR_IS_FATAL ANY)
# roff's escapes taken off: \fB, \fR, \fI, \/ and \, and \- for -.
string(REGEX REPLACE "\\\\f[BRI]|\\\\[/,]" "" text "${page}")
string(REPLACE "\\-" "-" text "${text}")
# Semicolons would split CMake's lists.
string(REPLACE ";" "," text "${text}")
string(REPLACE ";" "," help "${help}")
string(REGEX MATCHALL "\n  --[a-z-]+ [^ \n]*[^\n]*" options "${help}")
set(failures "")
foreach(line IN LISTS options)
    # "  --strength NUMBER 0..1   How much ..." -> "--strength NUMBER 0..1"
    string(REGEX REPLACE "^\n  (--[a-z-]+( [^ ]+( [0-9^.]+)?)?).*" "\\1" tag "${line}")
    string(FIND "${text}" "\n${tag}\n" at)
    if(at EQUAL -1)
        string(APPEND failures "  no tag '${tag}'\n")
    endif()
endforeach()
string(REGEX MATCHALL "\\(default: [^)]*\\)" defaults "${help}")
foreach(default IN LISTS defaults)
    string(FIND "${text}" "${default}" at)
    if(at EQUAL -1)
        string(APPEND failures "  no '${default}'\n")
    endif()
endforeach()
# One description: help2man would also print --help's first lines after the
# page's own.
string(FIND "${help}" "Usage:" usage)
string(SUBSTRING "${help}" 0 ${usage} lead)
string(REGEX MATCHALL "[^\n]+" lead "${lead}")
foreach(line IN LISTS lead)
    string(FIND "${text}" "${line}" at)
    if(NOT at EQUAL -1)
        string(APPEND failures "  --help's description again: ${line}\n")
    endif()
endforeach()
# Every paragraph once.
string(REGEX MATCHALL "\n[A-Za-z][^\n]+" lines "${text}")
set(seen "")
foreach(line IN LISTS lines)
    string(LENGTH "${line}" length)
    if(length GREATER 40)
        list(FIND seen "${line}" before)
        if(NOT before EQUAL -1)
            string(APPEND failures "  said twice:${line}\n")
        endif()
        list(APPEND seen "${line}")
    endif()
endforeach()
if(failures)
    message(FATAL_ERROR "the man page differs from --help:\n${failures}")
endif()
