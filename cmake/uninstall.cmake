# cmake --build BUILD --target uninstall: removes what the last install
# from BUILD put in place, as listed in its install_manifest.txt
# (MANIFEST), under the same DESTDIR; then each folder above a removed
# file that the installs created (FOLDERS, written by
# install_folders.cmake) and that is left empty, working upwards. Folders
# that were there before the install stay, empty or not.
cmake_minimum_required(VERSION 3.22)

if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} is missing, "
      "and it is written by the install (cmake --install ${BUILD_DIR}).")
endif()
set(created)
if(EXISTS "${FOLDERS}")
  file(STRINGS "${FOLDERS}" created)
endif()

file(STRINGS "${MANIFEST}" files)
set(failed)
foreach(file IN LISTS files)
  set(path "$ENV{DESTDIR}${file}")
  if(NOT EXISTS "${path}" AND NOT IS_SYMLINK "${path}")
    message(STATUS "Not installed: ${path}")
    continue()
  endif()
  message(STATUS "Uninstalling: ${path}")
  file(REMOVE "${path}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    list(APPEND failed "${path}")
    continue()
  endif()
  cmake_path(SET dir NORMALIZE "${path}")
  cmake_path(GET dir PARENT_PATH dir)
  while(dir IN_LIST created AND IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}")
    file(GLOB left LIST_DIRECTORIES true "${dir}/*")
    if(left)
      break()
    endif()
    message(STATUS "Removing the empty folder: ${dir}")
    file(REMOVE_RECURSE "${dir}")
    list(REMOVE_ITEM created "${dir}")
    cmake_path(GET dir PARENT_PATH dir)
  endwhile()
endforeach()

if(EXISTS "${FOLDERS}")
  list(JOIN created "\n" text)
  file(WRITE "${FOLDERS}" "${text}")
endif()
if(failed)
  list(JOIN failed "\n  " failed)
  message(FATAL_ERROR "Could not remove:\n  ${failed}")
endif()
