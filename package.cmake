# The Debian package, built by `cpack -G DEB` in a build folder.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The renumber-footnotes authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "renumber bracketed footnote references in order of citation")
set(CPACK_PACKAGE_DESCRIPTION "A text filter for manuscripts whose footnotes are cited by
bracketed numbers. It renumbers the references 1, 2, 3, ... in order of
first citation, rebuilds the footnote list in that order, and reports
unreferenced and missing footnotes.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "renumber-footnotes maintainers <maintainers@renumber-footnotes.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is computed from the shipped binary where dpkg-shlibdeps can.
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)")
endif()
configure_file(package-epoch.cmake.in package-epoch.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package-epoch.cmake)
include(CPack)
