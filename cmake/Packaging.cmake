# `cpack -G DEB` in a build folder: one Debian package, velorin, holding
# everything `cmake --install` puts in place, under /usr.
set(CPACK_PACKAGE_NAME velorin)
set(CPACK_PACKAGE_VENDOR "Velorin")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Velorin maintainers <maintainers@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "exact area-averaging image scaling: libraries, velorin-scale and Halvisto")
set(CPACK_PACKAGE_DESCRIPTION
  "Velorin scales images by exact area averaging: every new pixel is the mean\n\
of the pixels it covers, weighted by the area it covers.  This package holds\n\
the libraries (libvelorin, libvelorin-scale, libvelorin-platform) with their\n\
headers, CMake package and pkg-config files, the command-line tool\n\
velorin-scale and the desktop program Halvisto.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# The package's own libraries get a shlibs file, so that packages built
# against them depend on this one.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
find_program(VELORIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VELORIN_DPKG_SHLIBDEPS)
  # Dependencies read from the binaries themselves (Qt, libstdc++, libc).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Our own libraries are in the package, not in another one.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.34), libstdc++6 (>= 12), libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), libjpeg62-turbo (>= 1:2.1), libpng16-16, libtiff6, libwebp7, libwebpmux3, libwebpdemux2, libgif7, libexiv2-27, liblcms2-2")
endif()
# The Python module is built for one interpreter and uses NumPy; the
# binaries' own dependencies do not say so.
if(TARGET velorin_python)
  string(REPLACE "." ";" python_version_parts "${VELORIN_PYTHON_VERSION}")
  list(GET python_version_parts 0 python_major)
  list(GET python_version_parts 1 python_minor)
  math(EXPR python_next_minor "${python_minor} + 1")
  set(python_depends
    "python3 (>= ${python_major}.${python_minor}), python3 (<< ${python_major}.${python_next_minor}), python3-numpy")
  if(CPACK_DEBIAN_PACKAGE_DEPENDS)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${python_depends}")
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${python_depends}")
  endif()
endif()
include(CPack)
