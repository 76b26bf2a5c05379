# Puts the CPU device runtime beside a bundle's module: copies RUNTIME into
# FOLDER and removes the runtimes of other builds that earlier builds left
# there.
#
#   cmake -DRUNTIME=<libcudacpu-<tag>.so> -DFOLDER=<bundle>/Contents/Linux-x86-64 -P CopyDeviceRuntime.cmake

foreach(variable RUNTIME FOLDER)
  if(NOT ${variable})
    message(FATAL_ERROR "CopyDeviceRuntime: ${variable} is not set")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/DeviceRuntimeCopies.cmake)
get_filename_component(name "${RUNTIME}" NAME)
va_remove_other_device_runtimes("${FOLDER}" "${name}")
file(COPY "${RUNTIME}" DESTINATION "${FOLDER}")
