# What `make install` and `make deb` put on a system: the library (shared, showing the C
# interface, and static, complete for C++ users), the public header, the C++ headers of the
# COM-style surface, the koru and koru-sim programs, the docs and examples, the Python
# package, a CMake package (find_package(Koru) gives Koru::koru) and koru.pc.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KORU_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Koru)
set(KORU_PYTHON_DIR lib/python3/dist-packages CACHE STRING "Where the Python package is installed, under the prefix")

set_target_properties(koru_shared PROPERTIES EXPORT_NAME koru)
set_target_properties(koru PROPERTIES EXPORT_NAME koru_static)
target_include_directories(koru PUBLIC $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/koru/cxx>)

install(TARGETS koru_shared koru EXPORT KoruTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/koru/koru.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/koru)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/koru/cxx
  FILES_MATCHING PATTERN "*.h" PATTERN "capi" EXCLUDE PATTERN "win" EXCLUDE)
install(TARGETS koru_program koru-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

file(GLOB KORU_DOCS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${KORU_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/c-till.c ${PROJECT_SOURCE_DIR}/examples/python-till.py
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/bindings/python/koru DESTINATION ${KORU_PYTHON_DIR}
  PATTERN "__pycache__" EXCLUDE)
# The installed package finds the library of its own prefix: the folder is written relative
# to the package, so a prefix given at install time (or a moved one) still holds.
file(RELATIVE_PATH KORU_PY_TO_LIBDIR /prefix/${KORU_PYTHON_DIR}/koru /prefix/${CMAKE_INSTALL_LIBDIR})
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/python/_installed.py
  "\"\"\"Written by the install: the library folder of this prefix, relative to the package.\"\"\"\n"
  "LIBRARY_DIR = \"${KORU_PY_TO_LIBDIR}\"\n")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/python/_installed.py DESTINATION ${KORU_PYTHON_DIR}/koru)

install(EXPORT KoruTargets NAMESPACE Koru:: DESTINATION ${KORU_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KoruConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/KoruConfig.cmake INSTALL_DESTINATION ${KORU_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/KoruConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/KoruConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/KoruConfigVersion.cmake
  DESTINATION ${KORU_CMAKE_DIR})

# Relative to the file itself, so the package works wherever the prefix is moved.
file(RELATIVE_PATH KORU_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KORU_PC_TO_PREFIX "${KORU_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/koru.pc.in ${CMAKE_CURRENT_BINARY_DIR}/koru.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/koru.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Debian package: `make deb`.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME koru)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Koru developers <koru@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Card terminal payments for tills: library, C interface, Python package, tools")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3")
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
set(CPACK_STRIP_FILES ON)
# The shared library's cache of the dynamic linker is renewed after install and removal.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/debian/triggers)
include(CPack)
