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
# The package is for the machine the compiler builds for, which is not
# the build machine's when cross-compiling: its multiarch tuple (GCC, and
# Clang up to 15) or else its target triplet, in Debian's name for it.
separate_arguments(target_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
if(CMAKE_CXX_COMPILER_TARGET)
  list(APPEND target_flags --target=${CMAKE_CXX_COMPILER_TARGET})
endif()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${target_flags} -print-multiarch
    OUTPUT_VARIABLE target OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed ERROR_QUIET)
if(failed OR NOT target)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${target_flags} -dumpmachine
      OUTPUT_VARIABLE target OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
find_program(DPKG_ARCHITECTURE dpkg-architecture)
if(DPKG_ARCHITECTURE AND target)
  execute_process(COMMAND ${DPKG_ARCHITECTURE} -t ${target} -qDEB_HOST_ARCH
      OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  # Without dpkg-dev: the common ones by hand.
  string(REGEX REPLACE "-.*" "" cpu "${target}")
  if(cpu STREQUAL "x86_64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  elseif(cpu MATCHES "^i[3-6]86$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  elseif(cpu STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(cpu MATCHES "^arm" AND target MATCHES "hf$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  elseif(cpu MATCHES "^arm")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armel)
  elseif(cpu STREQUAL "powerpc64le")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ppc64el)
  elseif(cpu MATCHES "^(s390x|riscv64|mips64el|mipsel)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${cpu})
  endif()
endif()
if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  message(STATUS "Debian package architecture: ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
else()
  message(WARNING "No Debian architecture known for the compiler's target "
      "'${target}': CPack will use the build machine's")
endif()
# Depends is computed from the shipped binary where dpkg-shlibdeps can:
# not for another architecture, whose libraries it would look up among
# the build machine's.
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE build_architecture OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
if(DPKG_SHLIBDEPS AND build_architecture STREQUAL CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11)")
endif()
# Directory and file modes do not depend on the builder's umask.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/debian/package-modes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/debian/package-modes.cmake)
configure_file(package-epoch.cmake.in package-epoch.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package-epoch.cmake)
include(CPack)
