# Install rules and package files.
#
# Installed layout (under the prefix; lib may be lib/<multiarch>):
#   lib/libquire.a, lib/libquire.so*        the static and the shared library
#   include/quire/archive/chm.h             C API: archives
#   include/quire/lzx/lzx.h                 C API: the LZX decoder
#   include/quire/archive.hpp               C++ interface (finds archive/chm.h beside it)
#   lib/cmake/quire/                        find_package(quire): quire::quire (static), quire::shared
#   lib/pkgconfig/quire.pc                  pkg-config: -I<prefix>/include -lquire
#   bin/quire, share/man/man1/quire.1       the tool and its manual, when built
#
# Consumers put <prefix>/include on the include path and write
# <quire/archive/chm.h>, <quire/lzx/lzx.h> or <quire/archive.hpp>; the quire/
# prefix keeps the generic folder names out of their include namespace (the
# build tree offers the same names). A C-only CMake project should link
# quire::shared: the static library needs the C++ runtime, which CMake adds
# only when the project enables CXX.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUIRE_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/quire")

foreach(t quire quire_shared)
  target_include_directories(${t} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()
set_target_properties(quire PROPERTIES EXPORT_NAME quire)
set_target_properties(quire_shared PROPERTIES EXPORT_NAME shared)

install(TARGETS quire quire_shared EXPORT quireTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES archive/chm.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quire/archive)
install(FILES lzx/lzx.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quire/lzx)
install(DIRECTORY quire/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quire FILES_MATCHING PATTERN "*.hpp")

install(EXPORT quireTargets NAMESPACE quire:: DESTINATION ${QUIRE_CMAKE_DIR})
configure_package_config_file(cmake/quireConfig.cmake.in
  "${CMAKE_CURRENT_BINARY_DIR}/quireConfig.cmake"
  INSTALL_DESTINATION ${QUIRE_CMAKE_DIR})
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/quireConfigVersion.cmake"
  COMPATIBILITY SameMinorVersion)  # 0.x: a minor release may change the API
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/quireConfig.cmake" "${CMAKE_CURRENT_BINARY_DIR}/quireConfigVersion.cmake"
  DESTINATION ${QUIRE_CMAKE_DIR})

# The .pc file finds the prefix from its own place, so the tree can be
# installed with `cmake --install --prefix` anywhere and still be right.
set(QUIRE_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(IS_ABSOLUTE "${QUIRE_PC_DIR}")
  set(QUIRE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH QUIRE_PC_UP "/prefix/${QUIRE_PC_DIR}" "/prefix")
  string(REGEX REPLACE "/$" "" QUIRE_PC_UP "${QUIRE_PC_UP}")
  set(QUIRE_PC_PREFIX "\${pcfiledir}/${QUIRE_PC_UP}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(QUIRE_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(QUIRE_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(cmake/quire.pc.in "${CMAKE_CURRENT_BINARY_DIR}/quire.pc" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/quire.pc" DESTINATION ${QUIRE_PC_DIR})

if(TARGET quire_cli)
  install(TARGETS quire_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES cli/quire.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
