# Run by cpack before and after it builds the Debian package, so that the
# package is the same whatever the umask of whoever builds it. CPack takes
# the mode of each entry from the file it packs, and creates directories
# and the package's parts under the umask; install() gives files 0644 and
# the program 0755 already.
if(NOT DEFINED CPACK_PACKAGE_FILES)
  # Before: every directory in the staging tree is 0755.
  file(CHMOD_RECURSE "${CPACK_TEMPORARY_INSTALL_DIRECTORY}"
      DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
          GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  return()
endif()

# After: the .deb is an ar archive of debian-binary, control.tar.gz and
# data.tar.gz. Each member has a 60-byte header after the 8-byte "!<arch>\n"
# or after the last member (padded to an even length); 8 bytes at offset 40
# hold its mode in octal, 10 at offset 48 its size. Every mode becomes 0644.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${package}" package_size)
  set(offset 8)
  while(offset LESS package_size)
    file(READ "${package}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    if(NOT member_size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: no ar member header at byte ${offset}")
    endif()
    math(EXPR mode_at "${offset} + 40")
    execute_process(
        COMMAND sh -c "printf '100644  ' | dd of=\"$1\" bs=1 seek=\"$2\" conv=notrunc 2>/dev/null"
            sh "${package}" ${mode_at}
        RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${package}: cannot set the mode of a member")
    endif()
    math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
