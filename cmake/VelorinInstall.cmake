# What `cmake --install` puts in place besides the programs (which install
# themselves from their folders): the three shared libraries, their public
# headers, the CMake package and the pkg-config files.
include(CMakePackageConfigHelpers)

set(VELORIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Velorin)
# On Windows the surface library draws through the system's interface and
# our platform layer is not built.
set(VELORIN_LIBRARIES velorin)
if(TARGET platform)
  list(PREPEND VELORIN_LIBRARIES platform)
endif()
if(TARGET velorin-scale)
  list(APPEND VELORIN_LIBRARIES velorin-scale)
  # The target keeps its file's name; consumers write Velorin::scale.
  set_target_properties(velorin-scale PROPERTIES EXPORT_NAME scale)
endif()

# The libraries find each other beside themselves wherever the tree is
# installed; the programs' $ORIGIN/../<libdir> would be wrong from libdir.
if(VELORIN_INSTALL_RUNPATH AND NOT WIN32)
  set_target_properties(${VELORIN_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

install(TARGETS ${VELORIN_LIBRARIES}
  EXPORT VelorinTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# On Windows, beside the MinGW import libraries, those for the platform's
# own compiler (<name>.lib), where llvm-dlltool made them.
foreach(library IN LISTS VELORIN_LIBRARIES)
  get_target_property(msvc_import_library ${library} VELORIN_MSVC_IMPORT_LIBRARY)
  if(msvc_import_library)
    install(FILES ${msvc_import_library} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endforeach()

# Only the public headers; the kernel's stay inside the build.
install(FILES ${PROJECT_SOURCE_DIR}/library/include/velorin/velorin.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velorin)
if(TARGET platform)
  install(FILES ${PROJECT_SOURCE_DIR}/platform/include/velorin/platform.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velorin)
endif()
if(TARGET velorin-scale)
  install(FILES ${PROJECT_SOURCE_DIR}/scale/include/velorin/scale.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velorin)
endif()

install(EXPORT VelorinTargets
  NAMESPACE Velorin::
  DESTINATION ${VELORIN_CMAKE_DIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/VelorinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/VelorinConfig.cmake
  INSTALL_DESTINATION ${VELORIN_CMAKE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/package/VelorinConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/package/VelorinConfig.cmake
  ${PROJECT_BINARY_DIR}/package/VelorinConfigVersion.cmake
  DESTINATION ${VELORIN_CMAKE_DIR})

# pkg-config files name their prefix, which is only known when installing:
# `cmake --install --prefix DIR` and the Debian build (prefix /usr) both
# choose it then.  So the files are made here with a placeholder and
# finished by the install script itself.
set(PC_PREFIX "@VELORIN_PC_PREFIX@")
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
set(VELORIN_PC_FILES velorin)
if(WIN32)
  # pkg-config is not how Windows builds find libraries.
  return()
endif()
if(TARGET velorin-scale)
  list(APPEND VELORIN_PC_FILES velorin-scale)
endif()
foreach(pc IN LISTS VELORIN_PC_FILES)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/package/${pc}.pc.draft @ONLY)
  install(CODE "
    file(READ \"${PROJECT_BINARY_DIR}/package/${pc}.pc.draft\" pc_text)
    string(REPLACE \"@VELORIN_PC_PREFIX@\" \"\${CMAKE_INSTALL_PREFIX}\" pc_text \"\${pc_text}\")
    file(WRITE \"${PROJECT_BINARY_DIR}/package/${pc}.pc\" \"\${pc_text}\")")
  install(FILES ${PROJECT_BINARY_DIR}/package/${pc}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
