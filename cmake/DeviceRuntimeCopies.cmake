# va_remove_other_device_runtimes(<folder> <kept file name>): removes from
# <folder> the copies of the CPU device runtime (libcudacpu*.so) of other
# builds, whose file names carry another build tag; the kept name may be
# empty (a module that links no such runtime). The folder is a name, whatever
# characters it holds: nothing outside it is touched. Used in script mode, by
# the build's copy and by the install.
include(${CMAKE_CURRENT_LIST_DIR}/Glob.cmake)

function(va_remove_other_device_runtimes folder kept)
  va_glob(runtimes "${folder}" "libcudacpu*.so" RELATIVE)
  foreach(name IN LISTS runtimes)
    # A name holding ';' comes out in pieces, none of which is a runtime's.
    if(name MATCHES "^libcudacpu.*\\.so$" AND NOT name STREQUAL kept)
      file(REMOVE "${folder}/${name}")
    endif()
  endforeach()
endfunction()
