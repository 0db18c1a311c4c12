# Installs the build tree into a fresh prefix, then builds and runs the
# consumers against the installed tree only; or (MODE subdir) builds the
# consumer with the source tree added as its subfolder.
#   -DBUILD_DIR=  the build tree to install     -DWORK_DIR=  scratch folder (emptied)
#   -DMODE=cmake|pkgconfig|subdir               -DCONSUMER=  tests/packaging/consumer
#   -DSOURCE_DIR= the source tree (subdir)      -DC_ONLY=    tests/packaging/c_only
#   -DARCHIVE= -DOBJECT= -DEXPECT=               what the consumers read, and their output
#   -DGENERATOR= -DC_COMPILER= -DCXX_COMPILER= -DSANITIZE= -DLIBDIR= -DINCLUDEDIR=
#   -DTARGET_FLAGS= -DTOOLCHAIN=                the build's own C flags (-m32, say) and toolchain file
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_output program)
  run(${program} ${ARCHIVE} ${OBJECT})
  string(STRIP "${run_output}" got)
  if(NOT got MATCHES "^${EXPECT}$")
    message(FATAL_ERROR "${program} printed '${got}', expected '${EXPECT}'")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")

# The consumers are built for the same target as the library.
set(flags "${TARGET_FLAGS}")
if(SANITIZE)
  string(APPEND flags " -fsanitize=${SANITIZE}")
endif()
# A parent project's own warning flags, which quire's code does not meet,
# must not fail a build that adds quire as a subfolder.
set(cxx_flags "${flags}")
if(MODE STREQUAL "subdir")
  string(APPEND cxx_flags " -Wsign-conversion")
endif()
set(compilers "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_C_FLAGS=${flags}" "-DCMAKE_CXX_FLAGS=${cxx_flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
set(toolchain "")
if(TOOLCHAIN)
  set(toolchain "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
endif()
list(APPEND compilers ${toolchain})

if(MODE STREQUAL "subdir")
  run(${CMAKE_COMMAND} -S "${CONSUMER}" -B "${WORK_DIR}/build" -G "${GENERATOR}" ${compilers}
      "-DQUIRE_SOURCE_DIR=${SOURCE_DIR}" "-DQUIRE_SANITIZE=${SANITIZE}")
  run(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
  expect_output("${WORK_DIR}/build/c_consumer")
  expect_output("${WORK_DIR}/build/cxx_consumer")
  # The parent may turn the tool, the tests and the install rules on: all of
  # them find their files from quire's own tree, not the parent's.
  run(${CMAKE_COMMAND} -S "${CONSUMER}" -B "${WORK_DIR}/everything" -G "${GENERATOR}" ${compilers}
      "-DQUIRE_SOURCE_DIR=${SOURCE_DIR}" "-DQUIRE_SANITIZE=${SANITIZE}"
      -DQUIRE_BUILD_TOOLS=ON -DQUIRE_BUILD_TESTS=ON -DQUIRE_INSTALL=ON)
  return()
endif()

set(prefix "${WORK_DIR}/prefix")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

foreach(f "${INCLUDEDIR}/quire/archive/chm.h" "${INCLUDEDIR}/quire/lzx/lzx.h" "${INCLUDEDIR}/quire/archive.hpp"
          "${LIBDIR}/libquire.a" "${LIBDIR}/libquire.so" "${LIBDIR}/pkgconfig/quire.pc"
          "${LIBDIR}/cmake/quire/quireConfig.cmake")
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

if(MODE STREQUAL "cmake")
  run(${CMAKE_COMMAND} -S "${CONSUMER}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
      "-DCMAKE_PREFIX_PATH=${prefix}" ${compilers})
  run(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
  expect_output("${WORK_DIR}/build/c_consumer")
  expect_output("${WORK_DIR}/build/cxx_consumer")
  # A C-only project. Under sanitizers the C driver cannot link their C++
  # runtime parts, so only the plain build tries it.
  if(NOT SANITIZE)
    run(${CMAKE_COMMAND} -S "${C_ONLY}" -B "${WORK_DIR}/c_only" -G "${GENERATOR}"
        "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_C_FLAGS=${flags}"
        ${toolchain})
    run(${CMAKE_COMMAND} --build "${WORK_DIR}/c_only")
    expect_output("${WORK_DIR}/c_only/c_only_consumer")
  endif()
elseif(MODE STREQUAL "pkgconfig")
  find_program(PKG_CONFIG pkg-config REQUIRED)
  set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
  run(${PKG_CONFIG} --cflags --libs quire)
  separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
  run(${PKG_CONFIG} --variable=libdir quire)
  string(STRIP "${run_output}" libdir)
  file(MAKE_DIRECTORY "${WORK_DIR}/build")
  separate_arguments(extra UNIX_COMMAND "${flags}")
  # Compiled as C; linked by the C driver, except under sanitizers, whose
  # C++ runtime parts the library needs and only the C++ driver brings.
  run(${C_COMPILER} ${extra} -c "${CONSUMER}/consumer.c" ${pc_flags} -o "${WORK_DIR}/build/consumer.o")
  set(c_linker ${C_COMPILER})
  if(SANITIZE)
    set(c_linker ${CXX_COMPILER})
  endif()
  run(${c_linker} ${extra} "${WORK_DIR}/build/consumer.o" ${pc_flags} "-Wl,-rpath,${libdir}" -o "${WORK_DIR}/build/c_consumer")
  run(${CXX_COMPILER} ${extra} -std=c++20 "${CONSUMER}/consumer.cc" ${pc_flags} "-Wl,-rpath,${libdir}"
      -o "${WORK_DIR}/build/cxx_consumer")
  expect_output("${WORK_DIR}/build/c_consumer")
  expect_output("${WORK_DIR}/build/cxx_consumer")
else()
  message(FATAL_ERROR "MODE must be cmake, pkgconfig or subdir")
endif()
