# Installs the build into a prefix given only at install time, then compiles,
# links and runs a program with the flags that pkg-config reads from the
# installed vornak-proc.pc.
#   cmake -DBUILD_DIR= -DWORK_DIR= -DLIBDIR= -DPKG_CONFIG= -DCXX_COMPILER= -DSOURCE=
#         [-DCOMPILE_FLAGS=] [-DLINK_FLAGS=] -P PkgConfigConsumer.cmake
if(NOT PKG_CONFIG)
    message("no pkg-config program: test skipped")
    return()
endif()
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} COMMAND_ERROR_IS_FATAL ANY
    OUTPUT_QUIET)

set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
function(pkg_config output)
    execute_process(COMMAND ${PKG_CONFIG} ${ARGN} vornak-proc OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
    set(${output} "${value}" PARENT_SCOPE)
endfunction()

# The folders it names are the installed ones, wherever the prefix is.
foreach(check "includedir;${prefix}/include" "libdir;${prefix}/${LIBDIR}")
    list(GET check 0 variable)
    list(GET check 1 expected)
    pkg_config(value --variable=${variable})
    file(REAL_PATH "${value}" value)
    file(REAL_PATH "${expected}" expected)
    if(NOT value STREQUAL expected)
        message(FATAL_ERROR "vornak-proc.pc gives ${variable} ${value}, installed to ${expected}")
    endif()
endforeach()

pkg_config(flags --cflags --libs)
message(STATUS "pkg-config --cflags --libs vornak-proc: ${flags}")
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(compile_flags UNIX_COMMAND "${COMPILE_FLAGS}")
separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
# The run-time search path is the test's own: the .pc file gives none.
execute_process(COMMAND ${CXX_COMPILER} -std=c++17 ${compile_flags} ${SOURCE} -o ${WORK_DIR}/consumer ${flags}
    ${link_flags} -Wl,-rpath,${prefix}/${LIBDIR} COMMAND_ECHO STDOUT COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${WORK_DIR}/consumer COMMAND_ERROR_IS_FATAL ANY)
