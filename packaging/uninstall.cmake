# Removes what cmake --install put in place, as the install_manifest.txt it
# wrote in the build directory lists it. The uninstall target runs it:
#
#   cmake --build build --target uninstall
#
# which comes to
#
#   cmake -DMANIFEST=build/install_manifest.txt -DOWN_DIRECTORY=share/doc/tarnwick \
#         -P packaging/uninstall.cmake
#
# MANIFEST: the install manifest, one installed file a line. An install
# into a staging directory (DESTDIR=/stage cmake --install build) is
# removed with the same DESTDIR in the environment: the manifest lists the
# files without it. OWN_DIRECTORY: the directory, as its path ends under
# the install prefix, that holds tarnwick's files alone; it is removed,
# with its subdirectories, once no file is left in it. The directories an install shares with other
# programs (bin, share/man/man1, ...) stay. Files already gone are named and
# passed over; a file that cannot be removed stops the uninstall.
cmake_minimum_required(VERSION 3.20)

if(NOT MANIFEST)
  message(FATAL_ERROR "uninstall: no MANIFEST given")
endif()
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "uninstall: ${MANIFEST} not found: nothing was installed from this "
                      "build directory (cmake --install writes it)")
endif()

file(STRINGS "${MANIFEST}" installed)
set(own_directories)
foreach(listed IN LISTS installed)
  set(file "$ENV{DESTDIR}${listed}")
  if(IS_SYMLINK "${file}" OR EXISTS "${file}")
    if(IS_DIRECTORY "${file}" AND NOT IS_SYMLINK "${file}")
      message(FATAL_ERROR "uninstall: ${file} is a directory, not the file installed there")
    endif()
    message(STATUS "Uninstalling: ${file}")
    file(REMOVE "${file}")
    if(IS_SYMLINK "${file}" OR EXISTS "${file}")
      message(FATAL_ERROR "uninstall: cannot remove ${file}")
    endif()
  else()
    message(STATUS "Not installed: ${file}")
  endif()

  # The own directory: the file's directory, or the one above it whose
  # path ends in OWN_DIRECTORY (files in its subdirectories, the examples).
  get_filename_component(directory "${file}" DIRECTORY)
  if(OWN_DIRECTORY)
    string(FIND "${directory}/" "/${OWN_DIRECTORY}/" at REVERSE)
    if(at GREATER_EQUAL 0)
      string(LENGTH "/${OWN_DIRECTORY}" own_length)
      math(EXPR own_end "${at} + ${own_length}")
      string(SUBSTRING "${directory}" 0 ${own_end} own)
      list(APPEND own_directories "${own}")
    endif()
  endif()
endforeach()

# An own directory goes once no file is left in it or under it (empty
# subdirectories go with it).
list(REMOVE_DUPLICATES own_directories)
foreach(directory IN LISTS own_directories)
  if(IS_DIRECTORY "${directory}" AND NOT IS_SYMLINK "${directory}")
    file(GLOB_RECURSE left LIST_DIRECTORIES false "${directory}/*" "${directory}/.*")
    if(left)
      message(STATUS "Kept: ${directory} (not empty)")
    else()
      message(STATUS "Uninstalling: ${directory}")
      file(REMOVE_RECURSE "${directory}")
    endif()
  endif()
endforeach()
