# koru.dll: the control as a COM in-process server, with its type library (compiled from
# KoruCtrl.idl by widl) as resource 1 and its toolbox bitmap as resource 101, linked
# statically so that the one file is all a till needs.
find_program(KORU_WIDL widl REQUIRED)
if(KORU_WINDOWS_BITS EQUAL 32)
  set(KORU_WIDL_FLAGS --win32)
  set(KORU_WINE_LIBRARY_DIR /usr/lib/i386-linux-gnu/wine/i386-windows)
else()
  set(KORU_WIDL_FLAGS --win64)
  set(KORU_WINE_LIBRARY_DIR /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
endif()
# oaidl.idl and ocidl.idl come with libwine-dev; stdole2.tlb with Wine itself.
find_path(KORU_WINE_IDL_DIR oaidl.idl PATHS /usr/include/wine/wine/windows NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(KORU_STDOLE_DIR stdole2.tlb PATHS ${KORU_WINE_LIBRARY_DIR} NO_CMAKE_FIND_ROOT_PATH REQUIRED)

set(KORU_IDL ${CMAKE_CURRENT_SOURCE_DIR}/control/KoruCtrl.idl)
set(KORU_TLB ${CMAKE_CURRENT_BINARY_DIR}/KoruCtrl.tlb)
set(KORU_IDL_HEADER ${CMAKE_CURRENT_BINARY_DIR}/idl/KoruCtrl_h.h)
set(KORU_IDL_UUIDS ${CMAKE_CURRENT_BINARY_DIR}/idl/KoruCtrl_i.c)
add_custom_command(
  OUTPUT ${KORU_TLB} ${KORU_IDL_HEADER} ${KORU_IDL_UUIDS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/idl
  COMMAND ${KORU_WIDL} ${KORU_WIDL_FLAGS} -I${KORU_WINE_IDL_DIR} -I${CMAKE_CURRENT_SOURCE_DIR} -L${KORU_STDOLE_DIR}
          -t -T ${KORU_TLB} -h -H ${KORU_IDL_HEADER} -u -U ${KORU_IDL_UUIDS} ${KORU_IDL}
  DEPENDS ${KORU_IDL} ${CMAKE_CURRENT_SOURCE_DIR}/controller/KoruGuids.h
  COMMENT "widl: KoruCtrl.idl")
add_custom_target(koru_idl DEPENDS ${KORU_TLB} ${KORU_IDL_HEADER} ${KORU_IDL_UUIDS})

# What a Windows client program compiles against: the header and identifiers widl made.
add_library(koru_idl_client STATIC ${KORU_IDL_UUIDS})
target_include_directories(koru_idl_client PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/idl)
add_dependencies(koru_idl_client koru_idl)

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/control/KoruVersion.h.in ${CMAKE_CURRENT_BINARY_DIR}/KoruVersion.h @ONLY)
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/control/KoruCtrl.rc PROPERTIES
  OBJECT_DEPENDS "${KORU_TLB};${CMAKE_CURRENT_SOURCE_DIR}/control/KoruCtrl.bmp;${CMAKE_CURRENT_BINARY_DIR}/KoruVersion.h")
add_library(koru_dll SHARED
  $<TARGET_OBJECTS:koru_objects>
  ${CMAKE_CURRENT_SOURCE_DIR}/control/KoruCtrl.rc
  ${CMAKE_CURRENT_SOURCE_DIR}/control/KoruCtrl.def)
add_dependencies(koru_dll koru_idl)
target_include_directories(koru_dll PRIVATE ${CMAKE_CURRENT_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/control)
set_target_properties(koru_dll PROPERTIES OUTPUT_NAME koru PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
target_link_options(koru_dll PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--enable-stdcall-fixup)
# Address space layout randomisation and no execution from data pages, named here so that no
# tool-chain default decides them; 64-bit addresses above 4 GB too.
target_link_options(koru_dll PRIVATE -Wl,--dynamicbase -Wl,--nxcompat)
if(KORU_WINDOWS_BITS EQUAL 64)
  target_link_options(koru_dll PRIVATE -Wl,--high-entropy-va)
endif()
# Windows 7 is the oldest system the module claims: it imports functions of Vista and later,
# and its registration relies on the 32- and 64-bit views of the registry sharing the
# ProgID and TypeLib keys, as they do from Windows 7 on.
target_link_options(koru_dll PRIVATE -Wl,--major-os-version,6 -Wl,--minor-os-version,1
                    -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,1)
# The module ships stripped; its debug information stays beside it in koru.dll.debug, which
# a debugger finds through the link the module keeps to it.
add_custom_command(TARGET koru_dll POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} --only-keep-debug koru.dll koru.dll.debug
  COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=koru.dll.debug koru.dll
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "koru.dll: debug information to koru.dll.debug, module stripped")
target_link_libraries(koru_dll PRIVATE ole32 oleaut32 uuid ws2_32 gdi32 user32)
target_link_libraries(koru PUBLIC ole32 oleaut32 uuid ws2_32 gdi32 user32)
