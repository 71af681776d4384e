# Installs the build into a prefix given only at install time and runs the
# installed tool there with an empty environment (no LD_LIBRARY_PATH): its
# version, then the demo into a folder of its own.
#   cmake -DBUILD_DIR= -DWORK_DIR= -DBINDIR= -DVERSION= -P InstalledTool.cmake
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} COMMAND_ERROR_IS_FATAL ANY
    OUTPUT_QUIET)
set(tool ${prefix}/${BINDIR}/autocorrect)

execute_process(COMMAND env -i ${tool} --version RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output MATCHES "autocorrect ${VERSION}")
    message(FATAL_ERROR "env -i ${tool} --version: exit ${result}: ${output}")
endif()

execute_process(COMMAND env -i ${tool} --demo ${WORK_DIR}/demo RESULT_VARIABLE result OUTPUT_QUIET
    ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "env -i ${tool} --demo: exit ${result}: ${output}")
endif()
foreach(picture before.png after.png)
    if(NOT EXISTS ${WORK_DIR}/demo/${picture})
        message(FATAL_ERROR "${tool} --demo wrote no ${picture}")
    endif()
endforeach()
