# Fails when docs/architecture.md leaves out a file of the tool, names a
# file that is not there, or when a file includes a folder that the
# document's direction of includes puts on its left.
#   cmake -DSOURCE_DIR=<tools/autocorrect> -DDOCUMENT=<docs/architecture.md> -P ArchitectureCheck.cmake
file(READ ${DOCUMENT} document)
# Semicolons would split CMake's lists.
string(REPLACE ";" "," document "${document}")
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
set(failures "")

# Every file by its name in backticks: `Frame.h`, or its stem (`Stream` for
# Stream.h and Stream.cpp), in the row of its folder (the top row for the
# top folder's files).
string(REGEX MATCHALL "\n\\| `[a-z/]+/` \\|[^\n]*|\n\\| top \\|[^\n]*" rows "${document}")
foreach(path IN LISTS files)
    get_filename_component(name ${path} NAME)
    get_filename_component(stem ${path} NAME_WE)
    string(FIND "${path}" "/" slash)
    if(slash EQUAL -1)
        set(folder "top")
    else()
        string(REGEX REPLACE "/.*" "" folder "${path}")
        set(folder "${folder}/")
    endif()
    set(row "")
    foreach(candidate IN LISTS rows)
        if(candidate MATCHES "^\n\\| `${folder}` \\|" OR (folder STREQUAL "top" AND candidate MATCHES "^\n\\| top \\|"))
            set(row "${candidate}")
        endif()
    endforeach()
    string(FIND "${row}" "`${name}`" byName)
    string(FIND "${row}" "`${stem}`" byStem)
    if(byName EQUAL -1 AND byStem EQUAL -1)
        string(APPEND failures "  ${path}: not named in the row of ${folder}\n")
    endif()
endforeach()

# Every name in a folder's row is a file there.
foreach(row IN LISTS rows)
    if(row MATCHES "^\n\\| `([a-z/]+)/` \\|")
        set(folder "${CMAKE_MATCH_1}/")
    else()
        set(folder "")
    endif()
    # The third cell: the files.
    string(REGEX REPLACE "^\n\\|[^|]*\\|[^|]*\\| " "" cell "${row}")
    # Names in backticks that start with a capital or are main.cpp, before a
    # space and an opening parenthesis or a comma: the files, not the types
    # named inside the parentheses.
    string(REGEX REPLACE "\\([^()]*(\\([^()]*\\)[^()]*)*\\)" "" cell "${cell}")
    string(REGEX MATCHALL "`[A-Za-z0-9]+(\\.h|\\.cpp)?`" names "${cell}")
    foreach(quoted IN LISTS names)
        string(REPLACE "`" "" named "${quoted}")
        file(GLOB found ${SOURCE_DIR}/${folder}${named} ${SOURCE_DIR}/${folder}${named}.h
             ${SOURCE_DIR}/${folder}${named}.cpp ${SOURCE_DIR}/${folder}*/${named}.h
             ${SOURCE_DIR}/${folder}*/${named}.cpp)
        if(NOT found)
            string(APPEND failures "  ${folder}${named}: named, but no such file\n")
        endif()
    endforeach()
endforeach()

# The direction of includes: "    top  ->  api  ->  ...  ->  base", a folder
# including only the folders on its right ({ a, b } side by side).
string(REGEX MATCH "\n    top  ->[^\n]*" direction "${document}")
string(REGEX REPLACE "[{},]" " " direction "${direction}")
string(REGEX REPLACE " *-> *" ";" direction "${direction}")
set(rank 0)
foreach(step IN LISTS direction)
    string(STRIP "${step}" step)
    string(REGEX MATCHALL "[a-z]+" folders "${step}")
    foreach(folder IN LISTS folders)
        set(rank_${folder} ${rank})
    endforeach()
    math(EXPR rank "${rank} + 1")
endforeach()
foreach(path IN LISTS files)
    string(FIND "${path}" "/" slash)
    if(slash EQUAL -1)
        set(from "top")
    else()
        string(REGEX REPLACE "/.*" "" from "${path}")
    endif()
    if(NOT DEFINED rank_${from})
        string(APPEND failures "  ${path}: its folder is not in the direction of includes\n")
        continue()
    endif()
    file(STRINGS ${SOURCE_DIR}/${path} includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
        if(line MATCHES "^#include \"([a-z]+)/")
            set(to "${CMAKE_MATCH_1}")
        else()
            set(to "top")
        endif()
        if(to STREQUAL from)
            continue()
        endif()
        if(NOT DEFINED rank_${to} OR NOT rank_${to} GREATER rank_${from})
            string(APPEND failures "  ${path}: ${line} (${from} -> ${to} goes against the direction)\n")
        endif()
    endforeach()
endforeach()

if(failures)
    message(FATAL_ERROR "docs/architecture.md and the tool's files differ:\n${failures}")
endif()
