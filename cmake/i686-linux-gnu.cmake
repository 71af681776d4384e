# 32-bit x86 Linux with the system's multilib g++, SSE2 arithmetic (no x87),
# and the i386 glog and gflags that scripts/fetch-i686-sysroot unpacked into
# I686_SYSROOT (they cannot be installed beside the 64-bit ones).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake -DI686_SYSROOT=DIR ...
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

if(NOT I686_SYSROOT AND DEFINED ENV{I686_SYSROOT})
    set(I686_SYSROOT $ENV{I686_SYSROOT})
endif()
if(NOT I686_SYSROOT)
    message(FATAL_ERROR "Set I686_SYSROOT to the folder that scripts/fetch-i686-sysroot filled")
endif()
set(I686_SYSROOT ${I686_SYSROOT} CACHE PATH "Unpacked i386 glog and gflags")
# Passed on to try_compile projects and to packages configured with this file.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES I686_SYSROOT)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
# glog's own gflags dependency is found only through DT_RPATH, which
# --disable-new-dtags keeps (DT_RUNPATH would not apply to it).
set(_i686_libs ${I686_SYSROOT}/usr/lib/i386-linux-gnu)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -Wl,--disable-new-dtags,-rpath,${_i686_libs}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32 -Wl,--disable-new-dtags,-rpath,${_i686_libs}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

list(APPEND CMAKE_PREFIX_PATH ${I686_SYSROOT}/usr)
# Boost is used for its headers only, which are the same for every
# architecture; its CMake files live under the 64-bit folder.
set(Boost_DIR /usr/lib/x86_64-linux-gnu/cmake/Boost-1.81.0 CACHE PATH "")
set(VORNAK_STACKTRACE_BACKEND basic CACHE STRING "")
# glog's package asks for libunwind, which its library already links. The
# i386 runtime is installed; only the version header of the 64-bit
# development files is read (libunwind's headers are not compiled against).
set(Unwind_LIBRARY /usr/lib/i386-linux-gnu/libunwind.so.8 CACHE FILEPATH "")
set(Unwind_INCLUDE_DIR /usr/include/x86_64-linux-gnu CACHE PATH "")
