# va_remove_other_device_runtimes(<folder> <kept file name>): removes from
# <folder> the copies of the CPU device runtime (libcudacpu*.so) of other
# builds, whose file names carry another build tag; the kept name may be
# empty (a module that links no such runtime). Used in script mode, by the
# build's copy and by the install.
function(va_remove_other_device_runtimes folder kept)
  file(GLOB runtimes "${folder}/libcudacpu*.so")
  foreach(runtime IN LISTS runtimes)
    get_filename_component(name "${runtime}" NAME)
    if(NOT name STREQUAL kept)
      file(REMOVE "${runtime}")
    endif()
  endforeach()
endfunction()
