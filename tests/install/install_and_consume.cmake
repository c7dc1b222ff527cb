# Run by ctest as `cmake -P`: stage, check the layout, build and run the
# consumers.  Every failure stops with a message saying what went wrong.

function(run)  # run(<description> COMMAND ...): fails the test when the command fails
  cmake_parse_arguments(PARSE_ARGV 1 RUN "" "OUTPUT_VARIABLE" "COMMAND")
  execute_process(COMMAND ${RUN_COMMAND} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGV0} failed (${status}):\n${RUN_COMMAND}\n${out}")
  endif()
  if(RUN_OUTPUT_VARIABLE)
    set(${RUN_OUTPUT_VARIABLE} "${out}" PARENT_SCOPE)
  endif()
endfunction()

function(expect_file path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endfunction()

# Every library a program loads from us must come from the staged tree.
# The loader's trace mode (what ldd uses) prints where each one resolves.
function(expect_staged_libraries program)
  set(ENV{LD_TRACE_LOADED_OBJECTS} 1)
  run("tracing the libraries of ${program}" COMMAND ${program} OUTPUT_VARIABLE trace)
  unset(ENV{LD_TRACE_LOADED_OBJECTS})
  string(REGEX MATCHALL "libvelorin[^ \t\n]* => [^ \t\n]*" resolved "${trace}")
  if(NOT resolved)
    message(FATAL_ERROR "${program} loads none of our libraries:\n${trace}")
  endif()
  foreach(entry IN LISTS resolved)
    string(REGEX REPLACE ".* => " "" path "${entry}")
    file(REAL_PATH "${path}" path)
    if(NOT path MATCHES "^${STAGED_LIB}/")
      message(FATAL_ERROR "${program}: ${entry} is not the staged library (${STAGED_LIB})")
    endif()
  endforeach()
  message(STATUS "${program}: ${resolved}")
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(DESTDIR "${WORK_DIR}/stage")
set(PREFIX /usr/local)
set(STAGED "${DESTDIR}${PREFIX}")
set(STAGED_LIB "${STAGED}/${LIBDIR}")

# ---- Install into the staging folder --------------------------------
set(ENV{DESTDIR} "${DESTDIR}")
run("cmake --install" COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix ${PREFIX})
unset(ENV{DESTDIR})
file(REAL_PATH "${STAGED_LIB}" STAGED_LIB)
# Without their run path (VELORIN_INSTALL_RUNPATH off, as distribution
# packages build) the installed programs and libraries name no folder at
# all; the loader is pointed at the stage instead.
if(NOT WITH_RUNPATH)
  file(GLOB_RECURSE staged_files LIST_DIRECTORIES false "${STAGED}/*")
  foreach(file IN LISTS staged_files)
    if(IS_SYMLINK "${file}" OR NOT file MATCHES "(/bin/[^/]*|\\.so[.0-9]*)$")
      continue()
    endif()
    run("reading ${file}'s dynamic section" COMMAND readelf -d "${file}" OUTPUT_VARIABLE dynamic)
    if(dynamic MATCHES "\\((RUNPATH|RPATH)\\)")
      message(FATAL_ERROR "${file} has a run path although VELORIN_INSTALL_RUNPATH is off:\n${dynamic}")
    endif()
  endforeach()
  set(ENV{LD_LIBRARY_PATH} "${STAGED_LIB}")
endif()

# ---- The layout -----------------------------------------------------
foreach(name velorin-platform velorin velorin-scale)
  expect_file("${STAGED_LIB}/lib${name}.so.${VERSION}")
  expect_file("${STAGED_LIB}/lib${name}.so")  # the namelink, for linking
  string(REGEX MATCH "^[0-9]+" major "${VERSION}")
  expect_file("${STAGED_LIB}/lib${name}.so.${major}")
  # The SONAME names the major version, so programs survive minor updates.
  run("reading ${name}'s SONAME" COMMAND readelf -d "${STAGED_LIB}/lib${name}.so.${VERSION}"
      OUTPUT_VARIABLE dynamic)
  if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[lib${name}\\.so\\.${major}\\]")
    message(FATAL_ERROR "lib${name} has no SONAME lib${name}.so.${major}:\n${dynamic}")
  endif()
endforeach()
foreach(header velorin/platform.h velorin/velorin.h velorin/scale.h)
  expect_file("${STAGED}/${INCLUDEDIR}/${header}")
endforeach()
file(GLOB_RECURSE installed_headers RELATIVE "${STAGED}/${INCLUDEDIR}" "${STAGED}/${INCLUDEDIR}/*")
list(SORT installed_headers)
if(NOT installed_headers STREQUAL "velorin/platform.h;velorin/scale.h;velorin/velorin.h")
  message(FATAL_ERROR "headers beyond the public ones were installed: ${installed_headers}")
endif()
foreach(file VelorinConfig.cmake VelorinConfigVersion.cmake VelorinTargets.cmake)
  expect_file("${STAGED_LIB}/cmake/Velorin/${file}")
endforeach()
expect_file("${STAGED_LIB}/pkgconfig/velorin.pc")
expect_file("${STAGED_LIB}/pkgconfig/velorin-scale.pc")
if(WITH_CLI)
  expect_file("${STAGED}/${BINDIR}/velorin-scale")
  expect_file("${STAGED}/${MANDIR}/man1/velorin-scale.1")
  # The installed tool runs from the staged tree on its own.
  expect_staged_libraries("${STAGED}/${BINDIR}/velorin-scale")
  run("the installed velorin-scale --version" COMMAND "${STAGED}/${BINDIR}/velorin-scale" --version
      OUTPUT_VARIABLE tool_version)
  if(NOT tool_version MATCHES "${VERSION}")
    message(FATAL_ERROR "velorin-scale --version says: ${tool_version}")
  endif()
endif()

if(WITH_APP)
  expect_file("${STAGED}/${BINDIR}/halvisto")
  expect_file("${STAGED}/${DATADIR}/applications/halvisto.desktop")
  expect_file("${STAGED}/${DATADIR}/pixmaps/halvisto.xpm")
  expect_file("${STAGED}/${MANDIR}/man1/halvisto.1")
  # Halvisto links the platform layer and loads libvelorin.so.1 by name at
  # run time, through the same RUNPATH: both must be found in the stage.
  expect_staged_libraries("${STAGED}/${BINDIR}/halvisto")
  if(WITH_RUNPATH)
    run("reading halvisto's RUNPATH" COMMAND readelf -d "${STAGED}/${BINDIR}/halvisto"
        OUTPUT_VARIABLE dynamic)
    if(NOT dynamic MATCHES "\\((RUNPATH|RPATH)\\)[^\n]*\\[\\$ORIGIN/([^]:]*)\\]")
      message(FATAL_ERROR "halvisto has no $ORIGIN run path:\n${dynamic}")
    endif()
    expect_file("${STAGED}/${BINDIR}/${CMAKE_MATCH_2}/libvelorin.so.1")
  endif()
endif()

# ---- Consumer 1: find_package(Velorin) -------------------------------
set(consumer_source "${CONSUMERS}/common/consumer.c")
set(cmake_build "${WORK_DIR}/with-cmake")
run("configuring the find_package consumer"
    COMMAND ${CMAKE_COMMAND} -S "${CONSUMERS}/cmake" -B "${cmake_build}" -G "${GENERATOR}"
      -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
      -DCMAKE_C_COMPILER=${C_COMPILER}
      "-DCMAKE_C_FLAGS=${C_FLAGS}"
      "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}"
      "-DCMAKE_PREFIX_PATH=${STAGED}"
      "-DEXPECTED_PREFIX=${STAGED}"
      "-DCONSUMER_SOURCE=${consumer_source}")
run("building the find_package consumer" COMMAND ${CMAKE_COMMAND} --build "${cmake_build}")
# No LD_LIBRARY_PATH: CMake gave the program a run path into the stage.
unset(ENV{LD_LIBRARY_PATH})
expect_staged_libraries("${cmake_build}/consumer")
run("running the find_package consumer" COMMAND "${cmake_build}/consumer" OUTPUT_VARIABLE said)
message(STATUS "find_package consumer: ${said}")
run("running the consumer with its own BitBlt" COMMAND "${cmake_build}/own_names" OUTPUT_VARIABLE said)
message(STATUS "own names: ${said}")

# ---- Consumer 2: pkg-config ------------------------------------------
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config is needed for the pkg-config consumer")
endif()
# Only the staged .pc files, with their /usr/local paths moved under the stage.
set(ENV{PKG_CONFIG_LIBDIR} "${STAGED_LIB}/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${DESTDIR}")
run("pkg-config" COMMAND ${PKG_CONFIG} --cflags --libs velorin velorin-scale OUTPUT_VARIABLE flags)
run("pkg-config --modversion" COMMAND ${PKG_CONFIG} --modversion velorin-scale OUTPUT_VARIABLE pc_version)
string(STRIP "${pc_version}" pc_version)
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "velorin-scale.pc says version ${pc_version}, not ${VERSION}")
endif()
string(STRIP "${flags}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS} ${LINK_FLAGS}")
set(pc_program "${WORK_DIR}/with-pkg-config/consumer")
file(MAKE_DIRECTORY "${WORK_DIR}/with-pkg-config")
run("building the pkg-config consumer"
    COMMAND ${C_COMPILER} ${c_flags} -DVELORIN_EXPECTED_VERSION="${VERSION}"
      "${consumer_source}" -o "${pc_program}" ${flags})
set(ENV{LD_LIBRARY_PATH} "${STAGED_LIB}")
expect_staged_libraries("${pc_program}")
run("running the pkg-config consumer" COMMAND "${pc_program}" OUTPUT_VARIABLE said)
message(STATUS "pkg-config consumer: ${said}")
