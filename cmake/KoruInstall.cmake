# What `make install` and `make deb` put on a system, in five parts that are the five Debian
# packages: libkoru1 (the shared library), libkoru-dev (koru.h, the .so link, koru.pc, the
# CMake package, and for C++ tills that drive the COM-style surface the static library and
# its headers), koru (the command, the docs and examples), koru-sim (the simulators) and
# python3-koru (the Python package). The library folder is the multiarch one wherever the
# compiler has a multiarch name (lib/x86_64-linux-gnu), as Debian's own builds set it.
# A build folder configured before this rule has "lib" in its cache; it is moved once.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT KORU_LIBDIR_CHOSEN)
  if(NOT DEFINED CMAKE_INSTALL_LIBDIR OR CMAKE_INSTALL_LIBDIR STREQUAL "lib")
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries" FORCE)
  endif()
  set(KORU_LIBDIR_CHOSEN ON CACHE INTERNAL "")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KORU_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Koru)
set(KORU_PYTHON_DIR lib/python3/dist-packages CACHE STRING "Where the Python package is installed, under the prefix")
set(KORU_PACKAGES libkoru1 libkoru-dev koru koru-sim python3-koru)
set(KORU_DEBIAN_REVISION 1)

set_target_properties(koru_shared PROPERTIES EXPORT_NAME koru)
set_target_properties(koru PROPERTIES EXPORT_NAME koru_static)
target_include_directories(koru PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/koru/cxx>)

# A shared library is not executable (Debian policy 8.1).
install(TARGETS koru_shared EXPORT KoruTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libkoru1 NAMELINK_COMPONENT libkoru-dev
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS koru EXPORT KoruTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libkoru-dev)
# Its debug information would make it ten times its size; the symbols stay.
install(CODE "execute_process(COMMAND strip --strip-debug
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:koru>\")" COMPONENT libkoru-dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/koru/koru.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/koru
  COMPONENT libkoru-dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/koru/cxx COMPONENT libkoru-dev
  FILES_MATCHING PATTERN "*.h" PATTERN "capi" EXCLUDE PATTERN "win" EXCLUDE PATTERN "posix" EXCLUDE)
install(TARGETS koru_program RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT koru)
install(TARGETS koru-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT koru-sim)

file(GLOB KORU_DOCS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${KORU_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT koru)
install(FILES ${PROJECT_SOURCE_DIR}/examples/c-till.c ${PROJECT_SOURCE_DIR}/examples/python-till.py
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT koru)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/bindings/python/koru DESTINATION ${KORU_PYTHON_DIR} COMPONENT python3-koru
  PATTERN "__pycache__" EXCLUDE)
# The installed package finds the library of its own prefix: the folder is written relative
# to the package, so a prefix given at install time (or a moved one) still holds.
file(RELATIVE_PATH KORU_PY_TO_LIBDIR /prefix/${KORU_PYTHON_DIR}/koru /prefix/${CMAKE_INSTALL_LIBDIR})
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/python/_installed.py
  "\"\"\"Written by the install: the library folder of this prefix, relative to the package.\"\"\"\n"
  "LIBRARY_DIR = \"${KORU_PY_TO_LIBDIR}\"\n")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/python/_installed.py DESTINATION ${KORU_PYTHON_DIR}/koru
  COMPONENT python3-koru)

install(EXPORT KoruTargets NAMESPACE Koru:: DESTINATION ${KORU_CMAKE_DIR} COMPONENT libkoru-dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KoruConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/KoruConfig.cmake INSTALL_DESTINATION ${KORU_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/KoruConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/KoruConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/KoruConfigVersion.cmake
  DESTINATION ${KORU_CMAKE_DIR} COMPONENT libkoru-dev)

# Relative to the file itself, so the package works wherever the prefix is moved.
file(RELATIVE_PATH KORU_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KORU_PC_TO_PREFIX "${KORU_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/koru.pc.in ${CMAKE_CURRENT_BINARY_DIR}/koru.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/koru.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT libkoru-dev)

# Manual pages, from each program's --help.
set(KORU_MAN_DIR ${CMAKE_CURRENT_BINARY_DIR}/man)
foreach(program koru koru-sim)
  if(program STREQUAL "koru")
    set(target koru_program)
    set(summary "drive a payment terminal through the Koru control, as a till does")
  else()
    set(target koru-sim)
    set(summary "the payment terminal and acquirer host simulators of Koru")
  endif()
  add_custom_command(OUTPUT ${KORU_MAN_DIR}/${program}.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KORU_MAN_DIR}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DNAME=${program} -DSECTION=1
            "-DSUMMARY=${summary}" -DVERSION=${PROJECT_VERSION} -DOUTPUT=${KORU_MAN_DIR}/${program}.1.gz
            -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
    DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake VERBATIM)
  add_custom_target(${program}_man ALL DEPENDS ${KORU_MAN_DIR}/${program}.1.gz)
  install(FILES ${KORU_MAN_DIR}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${program})
endforeach()

# Every package's copyright and its Debian changelog (compressed without a time stamp, so
# the same sources give the same package).
set(KORU_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian.gz)
# A fresh build folder has no debian/ yet, and gzip's output needs it.
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/debian)
execute_process(COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/debian/changelog OUTPUT_FILE ${KORU_CHANGELOG})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
foreach(package ${KORU_PACKAGES})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${KORU_CHANGELOG}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${package})
endforeach()

# The Debian packages: `make deb`. Dependencies of the programs and the library come from
# dpkg-shlibdeps; the programs and the library are stripped, their debug symbols going
# into a -dbgsym package (.ddeb) of each, as Debian's automatic debug packages do.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${KORU_PACKAGES})
set(CPACK_PACKAGE_NAME koru)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Koru developers <koru@koru-pos.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KORU_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES OFF)
set(KORU_DEB_VERSION "${PROJECT_VERSION}-${KORU_DEBIAN_REVISION}")

set(CPACK_DEBIAN_LIBKORU1_PACKAGE_NAME libkoru1)
set(CPACK_DEBIAN_LIBKORU1_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIBKORU1_DESCRIPTION "card terminal payments for tills - shared library
Koru drives a card payment terminal over a serial line or through a local
message router, and relays the terminal's host traffic. This package holds
the shared library with its C interface (libkoru.so.1).")
# The dynamic linker's cache is renewed after install and removal.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/libkoru1/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBKORU1_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/debian/libkoru1/triggers)

set(CPACK_DEBIAN_LIBKORU-DEV_PACKAGE_NAME libkoru-dev)
set(CPACK_DEBIAN_LIBKORU-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBKORU-DEV_PACKAGE_DEPENDS "libkoru1 (= ${KORU_DEB_VERSION})")
set(CPACK_COMPONENT_LIBKORU-DEV_DESCRIPTION "card terminal payments for tills - development files
The C interface koru/koru.h, the libkoru.so link, koru.pc for pkg-config and
the CMake package (find_package(Koru) gives Koru::koru). For C++ tills that
drive the control through its COM-style surface, as a Windows till does, also
the static library and its C++ headers (Koru::koru_static, koru/cxx).")

set(CPACK_DEBIAN_KORU_PACKAGE_NAME koru)
set(CPACK_DEBIAN_KORU_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_KORU_DESCRIPTION "card terminal payments for tills - command-line program
koru drives a payment terminal through the Koru control as a till does: one
command, or a session of commands from standard input, with every event
printed as readable lines or JSON; koru last reads the transaction journal.
With the README, the docs and the example tills.")

set(CPACK_DEBIAN_KORU-SIM_PACKAGE_NAME koru-sim)
set(CPACK_DEBIAN_KORU-SIM_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_KORU-SIM_DESCRIPTION "card terminal payments for tills - terminal and host simulators
koru-sim plays the payment terminal (on a pseudo-terminal or as the message
router) and the acquirer host, from named scenarios or scenario files with
faults on cue, for testing a till without the hardware.")

set(CPACK_DEBIAN_PYTHON3-KORU_PACKAGE_NAME python3-koru)
set(CPACK_DEBIAN_PYTHON3-KORU_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON3-KORU_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON3-KORU_PACKAGE_DEPENDS "python3 (>= 3.8), libkoru1 (>= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_PYTHON3-KORU_DESCRIPTION "card terminal payments for tills - Python package
The koru package for Python tills: typed, standard library only, over the C
interface of libkoru1, with a blocking and an asyncio form of every command.")
include(CPack)
