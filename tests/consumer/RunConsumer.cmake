# Installs the build into a private prefix, then configures, builds and runs
# the consumer against that prefix, found through CMAKE_PREFIX_PATH only.
#   cmake -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR= -DGENERATOR= [-DTOOLCHAIN=] -P RunConsumer.cmake
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} COMMAND_ERROR_IS_FATAL ANY
    OUTPUT_QUIET)
set(extra -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
if(SANITIZE)
    list(APPEND extra "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=${SANITIZE}")
endif()
if(TOOLCHAIN)
    list(APPEND extra -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
# Cache settings that the toolchain file reads (I686_SYSROOT, MINGW_DEPS),
# separated by '|'.
if(CONSUMER_SETTINGS)
    string(REPLACE "|" ";" settings "${CONSUMER_SETTINGS}")
    foreach(setting IN LISTS settings)
        list(APPEND extra "-D${setting}")
    endforeach()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release ${extra}
    COMMAND_ERROR_IS_FATAL ANY)
# Found where it was installed, not elsewhere on the machine.
file(STRINGS ${WORK_DIR}/build/CMakeCache.txt found REGEX "^VornakProc_DIR:")
string(FIND "${found}" "=${prefix}/" at)
if(at EQUAL -1)
    message(FATAL_ERROR "The consumer found ${found}, not the package installed to ${prefix}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build COMMAND_ERROR_IS_FATAL ANY)
if(EMULATOR)
    # The installed DLLs beside nothing: on the search path.
    set(ENV{WINEPATH} "${prefix}/bin")
    execute_process(COMMAND ${EMULATOR} ${WORK_DIR}/build/consumer${EXECUTABLE_SUFFIX} COMMAND_ERROR_IS_FATAL ANY)
else()
    execute_process(COMMAND ${WORK_DIR}/build/consumer COMMAND_ERROR_IS_FATAL ANY)
endif()
