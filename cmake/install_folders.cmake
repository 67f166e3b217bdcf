# Run by the install, after the files are in place: adds the folders it
# created under the prefix (renumber_footnotes_new_dirs, found before the
# install, DESTDIR included) to the list in
# renumber_footnotes_folders_record, which the uninstall target reads to
# remove those of them that it leaves empty. The list keeps what earlier
# installs from this build created, as long as it is still there, so that
# an install over an earlier one still lets the uninstall clean up after
# both.

set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/")
cmake_path(SET prefix NORMALIZE "${prefix}")

set(folders)
if(EXISTS "${renumber_footnotes_folders_record}")
  file(STRINGS "${renumber_footnotes_folders_record}" recorded)
  foreach(dir IN LISTS recorded)
    if(IS_DIRECTORY "${dir}")
      list(APPEND folders "${dir}")
    endif()
  endforeach()
endif()
foreach(dir IN LISTS renumber_footnotes_new_dirs)
  cmake_path(SET dir NORMALIZE "${dir}")
  string(REGEX REPLACE "/$" "" dir "${dir}")
  string(FIND "${dir}/" "${prefix}" at)
  if(at EQUAL 0 AND NOT "${dir}/" STREQUAL "${prefix}")
    list(APPEND folders "${dir}")
  endif()
endforeach()
list(REMOVE_DUPLICATES folders)
list(SORT folders)
list(JOIN folders "\n" text)
file(WRITE "${renumber_footnotes_folders_record}" "${text}")
