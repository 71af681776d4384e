# 32-bit Windows with MinGW-w64 (POSIX threads), SSE2 arithmetic, tests run
# under Wine. MINGW_DEPS is the folder that scripts/build-mingw-deps filled
# (glog, GoogleTest, the Boost headers, and the Wine runner).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake -DMINGW_DEPS=DIR ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

if(NOT MINGW_DEPS AND DEFINED ENV{MINGW_DEPS})
    set(MINGW_DEPS $ENV{MINGW_DEPS})
endif()
if(NOT MINGW_DEPS)
    message(FATAL_ERROR "Set MINGW_DEPS to the folder that scripts/build-mingw-deps filled")
endif()
set(MINGW_DEPS ${MINGW_DEPS} CACHE PATH "Windows builds of the dependencies")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MINGW_DEPS)

# The POSIX-thread variants: the default ones lack std::thread and std::mutex.
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
# Frame pointers: the call stack of the host stand-in walks the frame chain
# (RtlCaptureStackBackTrace), which 32-bit code without them breaks.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -fno-omit-frame-pointer")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -fno-omit-frame-pointer")

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 ${MINGW_DEPS})
# Prefixes given in CMAKE_PREFIX_PATH (on the command line or in the
# environment), such as where a Windows package was installed, are roots as
# well, so that the searches take them as they are; the host's own folders
# (/usr, /usr/local) stay out of every search.
if(DEFINED ENV{CMAKE_PREFIX_PATH})
    string(REPLACE ":" ";" _mingw_env_prefixes "$ENV{CMAKE_PREFIX_PATH}")
    list(APPEND CMAKE_FIND_ROOT_PATH ${_mingw_env_prefixes})
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_PREFIX_PATH ${MINGW_DEPS})

# Boost's headers are the same for every platform, taken from a folder that
# holds only them.
set(VORNAK_BOOST_INCLUDE_DIR ${MINGW_DEPS}/boost-include CACHE PATH "")
set(VORNAK_STACKTRACE_BACKEND windbg CACHE STRING "")

# Programs run under Wine, with the C++ runtime and the dependencies' DLLs
# on WINEPATH.
set(CMAKE_CROSSCOMPILING_EMULATOR ${MINGW_DEPS}/bin/wine-run)
