# Debian packages (cpack -G DEB, from a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr, as scripts/package does), in Debian's split:
#   libvornak-proc1     runtime component: the shared libraries, sonames
#   libvornak-proc-dev  dev component: headers, CMake package, pkg-config,
#                       the .so links
#   autocorrect         tool component: the command-line tool
#   frei0r-plugin-vornak-autocorrect
#                       frei0r component: the frei0r filter, in the
#                       multiarch frei0r folder
#   gstreamer1.0-vornak-autocorrect
#                       gstreamer component: the GStreamer element, in
#                       the multiarch GStreamer plugin folder
#   python3-vornak-proc python component: the Python module vornak_proc
#   gimp-plugin-vornak-autocorrect
#                       gimp component: the GIMP 2.10 plug-in, in GIMP's
#                       plug-in folder
set(VORNAK_PACKAGE_MAINTAINER "Vornak Proc maintainers <vornak-proc@example.org>" CACHE STRING
    "Maintainer field of the Debian packages (Name <address>)")
set(VORNAK_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the packages")

set(_debian_version ${PROJECT_VERSION}-${VORNAK_PACKAGE_RELEASE})
set(_runtime_package libvornak-proc${PROJECT_VERSION_MAJOR})
set(_packages runtime ${_runtime_package} dev libvornak-proc-dev)
if(VORNAK_TOOLS_BUILT)
    list(APPEND _packages tool autocorrect)
endif()
if(VORNAK_BUILD_FREI0R)
    list(APPEND _packages frei0r frei0r-plugin-vornak-autocorrect)
endif()
if(VORNAK_BUILD_GSTREAMER)
    list(APPEND _packages gstreamer gstreamer1.0-vornak-autocorrect)
endif()
if(VORNAK_BUILD_PYTHON)
    list(APPEND _packages python python3-vornak-proc)
endif()
if(VORNAK_BUILD_GIMP)
    list(APPEND _packages gimp gimp-plugin-vornak-autocorrect)
endif()

# Each package carries its copyright file and changelog in its own doc
# folder, as Debian requires. EXCLUDE_FROM_ALL: they are installed only when
# the component is asked for by name (as CPack does), not by cmake --install.
# The date honours SOURCE_DATE_EPOCH (scripts/package sets the last commit's).
string(TIMESTAMP _changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(_debian_dir ${PROJECT_BINARY_DIR}/debian)
find_program(VORNAK_GZIP gzip REQUIRED)
set(_components "")
while(_packages)
    list(POP_FRONT _packages _component _package)
    list(APPEND _components ${_component})
    file(MAKE_DIRECTORY ${_debian_dir}/${_package})
    file(WRITE ${_debian_dir}/${_package}/changelog.Debian
        "${_package} (${_debian_version}) unstable; urgency=medium\n\n"
        "  * Built from the project's sources, version ${PROJECT_VERSION}.\n\n"
        " -- ${VORNAK_PACKAGE_MAINTAINER}  ${_changelog_date}\n")
    execute_process(COMMAND ${VORNAK_GZIP} -9 -n -c changelog.Debian WORKING_DIRECTORY ${_debian_dir}/${_package}
        OUTPUT_FILE ${_debian_dir}/${_package}/changelog.Debian.gz COMMAND_ERROR_IS_FATAL ANY)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${_debian_dir}/${_package}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_package} COMPONENT ${_component} EXCLUDE_FROM_ALL)
    string(TOUPPER ${_component} _component)
    set(CPACK_DEBIAN_${_component}_PACKAGE_NAME ${_package})
endwhile()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vornak-proc)
set(CPACK_PACKAGE_VENDOR "Vornak")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${_components})
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_TOOL_DEPENDS runtime)
set(CPACK_COMPONENT_FREI0R_DEPENDS runtime)
set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VORNAK_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORNAK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Each package depends on what its binaries link (dpkg-shlibdeps), and on the
# runtime package at exactly this version (the component dependencies above).
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# ldconfig runs through libc's trigger. (CPack 3.25 also writes postinst and
# postrm scripts calling ldconfig for any library under /usr/lib; they are
# redundant with the trigger.)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
# dpkg-shlibdeps finds the project's own libraries in the build tree (the
# libraries link each other, the tool links both); they belong to no
# installed package, so the runtime package is named by the component
# dependency instead.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "")
foreach(_library vornak_host vornak_proc)
    get_target_property(_library_dir ${_library} BINARY_DIR)
    list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${_library_dir})
endforeach()
# The CMake package asks for Boost's headers (find_dependency(Boost)); glog
# stays inside the library, so the development files do not need it.
if(DEFINED Boost_VERSION_MINOR)
    set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libboost${Boost_VERSION_MAJOR}.${Boost_VERSION_MINOR}-dev")
else()
    set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libboost1.81-dev")
endif()

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FREI0R_PACKAGE_SECTION video)
if(VORNAK_BUILD_PYTHON)
    # The extension is built for one Python version; numpy is imported by the
    # package, the tool and Dask only by vornak_proc.dask.
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    math(EXPR _next_minor "${Python3_VERSION_MINOR} + 1")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}~), \
python3 (<< ${Python3_VERSION_MAJOR}.${_next_minor}~), python3-numpy")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "autocorrect (= ${_debian_version}), python3-distributed")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/python/prerm)
endif()

set(_about "Vornak Proc is the numeric core of a video editor's automatic picture
corrections. From histograms, 8-bit planes and colours it computes stretch
tables, chroma tables, a saturation gain and chromatic adaptation matrices,
with the same results on every x86 build.")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "automatic levels, saturation and white balance (library)
${_about}

This package holds the shared libraries: libvornak_proc and the host
stand-in libvornak_host that it links.")
set(CPACK_DEBIAN_DEV_DESCRIPTION "automatic levels, saturation and white balance (development files)
${_about}

This package holds the headers, the CMake package (find_package(VornakProc)),
the pkg-config file vornak-proc.pc and the links to the shared libraries.")
set(CPACK_DEBIAN_TOOL_DESCRIPTION "corrects the levels, saturation and white balance of pictures and video
autocorrect applies the corrections of the Vornak Proc library to still
pictures and to Y4M video streams, frame by frame in constant memory, from
files or pipes: white balance first, then levels, then saturation.
'autocorrect --demo DIR' corrects a built-in scene and writes the pictures.")
set(CPACK_DEBIAN_FREI0R_DESCRIPTION "automatic levels, saturation and white balance as a frei0r filter
vornak_autocorrect is a frei0r filter plugin that applies autocorrect's white
balance, levels and saturation to the frames of any frei0r host: ffmpeg's
frei0r filter, MLT (melt, and the editors built on it) and GStreamer's
frei0r elements. It can smooth the corrections over the frames before within
a scene. Kdenlive's description of the filter is included, so that Kdenlive
lists it as Autocorrect.")

# The GStreamer element: GStreamer's libraries by dpkg-shlibdeps, in the
# section and with the name of Debian's own GStreamer plugin packages.
if(VORNAK_BUILD_GSTREAMER)
    set(CPACK_COMPONENT_GSTREAMER_DEPENDS runtime)
    set(CPACK_DEBIAN_GSTREAMER_PACKAGE_SECTION video)
    set(CPACK_DEBIAN_GSTREAMER_DESCRIPTION "automatic levels, saturation and white balance as a GStreamer element
vornakautocorrect is a GStreamer video filter that applies autocorrect's
white balance, levels and saturation to raw video in its own format: Y'CbCr
(I420, NV12, 4:2:2, 4:4:4, 10- to 16-bit, P010) as Y'CbCr in the range and
matrix of its caps, R'G'B' as pictures. On a Y4M clip's frames it gives
autocorrect's output exactly, also when it smooths the corrections over the
frames before and after within a scene (holding those frames, with the
latency reported).")
endif()

set(CPACK_DEBIAN_PYTHON_DESCRIPTION "automatic levels, saturation and white balance (Python 3 module)
${_about}

This package holds the Python 3 module vornak_proc: the corrections of the
autocorrect tool on numpy arrays of R'G'B'(A) (the tool's bits for the same
picture), measured once and applied to many, the library's functions with
numpy in and out, and vornak_proc.dask for batches of files and slices of
video on a Dask cluster.")

# The GIMP plug-in: GIMP's libraries by dpkg-shlibdeps, GIMP itself by name
# (the plug-in is of no use without it).
if(VORNAK_BUILD_GIMP)
    set(CPACK_COMPONENT_GIMP_DEPENDS runtime)
    set(CPACK_DEBIAN_GIMP_PACKAGE_SECTION graphics)
    set(CPACK_DEBIAN_GIMP_PACKAGE_DEPENDS "gimp (>= 2.10)")
    set(CPACK_DEBIAN_GIMP_DESCRIPTION "automatic levels, saturation and white balance as a GIMP plug-in
vornak-autocorrect is a GIMP 2.10 plug-in (Colors > Auto > Autocorrect...)
that applies autocorrect's white balance, levels and saturation to the
active layer or the selection, in 8- and 16-bit RGB and grey images, as one
undo step, and shows what it decided and why. Scripts and GIMP's batch mode
call it as plug-in-vornak-autocorrect; on an 8-bit RGB picture it gives
autocorrect's pixels exactly.")
endif()

# CPackDeb puts a project summary that differs from its default before each
# component's description; each package's first line is its own synopsis.
# The packages are laid out for /usr (the multiarch library folder that
# GNUInstallDirs gives only for that prefix, no RUNPATH).
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
if(CPACK_GENERATOR STREQUAL \"DEB\" AND NOT \"${CMAKE_INSTALL_PREFIX}\" STREQUAL \"/usr\")
    message(FATAL_ERROR \"The Debian packages need a build configured with -DCMAKE_INSTALL_PREFIX=/usr \"
        \"(this one: ${CMAKE_INSTALL_PREFIX}); scripts/package makes them\")
endif()
")

include(CPack)
