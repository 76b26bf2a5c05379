# Puts the CPU device runtime beside a bundle's module: copies RUNTIME into
# FOLDER and removes the runtimes of other builds (their file names carry
# another build tag) that earlier builds left there.
#
#   cmake -DRUNTIME=<libcudacpu-<tag>.so> -DFOLDER=<bundle>/Contents/Linux-x86-64 -P CopyDeviceRuntime.cmake

foreach(variable RUNTIME FOLDER)
  if(NOT ${variable})
    message(FATAL_ERROR "CopyDeviceRuntime: ${variable} is not set")
  endif()
endforeach()

get_filename_component(name "${RUNTIME}" NAME)
file(GLOB runtimes "${FOLDER}/libcudacpu*.so")
foreach(runtime IN LISTS runtimes)
  get_filename_component(other "${runtime}" NAME)
  if(NOT other STREQUAL name)
    file(REMOVE "${runtime}")
  endif()
endforeach()
file(COPY "${RUNTIME}" DESTINATION "${FOLDER}")
