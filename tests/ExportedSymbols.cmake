# Fails when the shared library exports a name of the library's namespaces
# other than the ten functions, the three constants and the type information
# of the exception types.
#   cmake -DLIBRARY=<path> -DNM=<nm> -P ExportedSymbols.cmake
execute_process(COMMAND ${NM} -D --defined-only -C ${LIBRARY}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

set(functions CalculateHist CalcRange CalcQuantiles ValidQuantile UpdateRange RescaleNeeded
    CreateNormalizationTables PrepareUVTransTables CalcSaturation GetChromaticAdaptationTransformation)
set(constants JPEG_RANGE MPEG_I_RANGE MPEG_UV_RANGE)
set(exception_types "Vornak::Proc::ProcException" "Vornak::Proc::EffectException"
    "boost::wrapexcept<Vornak::Proc::EffectException>")

string(REPLACE "\n" ";" lines "${symbols}")
set(found "")
set(failures "")
foreach(line IN LISTS lines)
    # "<address> <type> <demangled name>"
    if(NOT line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.*)$")
        continue()
    endif()
    set(name "${CMAKE_MATCH_1}")
    if(NOT name MATCHES "Vornak::")
        continue()
    endif()
    set(allowed FALSE)
    if(name MATCHES "^Vornak::Proc::([A-Za-z_]+)\\(")
        list(FIND functions "${CMAKE_MATCH_1}" index)
        if(index GREATER -1)
            set(allowed TRUE)
            list(APPEND found "${CMAKE_MATCH_1}")
        endif()
    elseif(name MATCHES "^Vornak::Proc::([A-Z_]+)$")
        list(FIND constants "${CMAKE_MATCH_1}" index)
        if(index GREATER -1)
            set(allowed TRUE)
            list(APPEND found "${CMAKE_MATCH_1}")
        endif()
    elseif(name MATCHES "^(typeinfo for|typeinfo name for|vtable for|VTT for|construction vtable for [^ ]+-in) (.*)$")
        list(FIND exception_types "${CMAKE_MATCH_2}" index)
        if(index GREATER -1)
            set(allowed TRUE)
        endif()
    elseif(name MATCHES "^boost::")
        # Boost's own templates instantiated for the exception type.
        set(allowed TRUE)
    endif()
    if(NOT allowed)
        string(APPEND failures "  unexpected export: ${name}\n")
    endif()
endforeach()

foreach(expected IN LISTS functions constants)
    list(FIND found "${expected}" index)
    if(index EQUAL -1)
        string(APPEND failures "  missing export: ${expected}\n")
    endif()
endforeach()

if(failures)
    message(FATAL_ERROR "Exported names of ${LIBRARY}:\n${failures}")
endif()
message(STATUS "exports of ${LIBRARY}: as intended")
