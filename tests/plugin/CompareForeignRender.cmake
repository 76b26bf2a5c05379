# Renders through a bundle twice, once in a plain process and once in a process
# that has preloaded stand-ins for a host's own libraries (see
# MakeForeignLibraries.cmake), and fails unless both print the same frames.
#
#   cmake -DPROGRAM=<va_foreign_process_render> -DBUNDLE=<bundle>
#         -DFOREIGN=<libva_foreign_libraries.so> -P CompareForeignRender.cmake

foreach(variable PROGRAM BUNDLE FOREIGN)
  if(NOT ${variable})
    message(FATAL_ERROR "CompareForeignRender: ${variable} is not set")
  endif()
endforeach()

execute_process(COMMAND "${PROGRAM}" "${BUNDLE}"
                OUTPUT_VARIABLE plain ERROR_VARIABLE plain_errors RESULT_VARIABLE plain_status)
if(NOT plain_status EQUAL 0)
  message(FATAL_ERROR "The plain render failed (${plain_status}):\n${plain_errors}")
endif()
if(NOT plain MATCHES "host-memory kOfxStatOK [0-9a-f]+\ndevice-memory kOfxStatOK [0-9a-f]+\n")
  message(FATAL_ERROR "The plain render printed:\n${plain}${plain_errors}")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -E env "LD_PRELOAD=${FOREIGN}" "${PROGRAM}" "${BUNDLE}"
                OUTPUT_VARIABLE foreign ERROR_VARIABLE foreign_errors RESULT_VARIABLE foreign_status)
if(NOT foreign_status EQUAL 0 OR NOT foreign STREQUAL plain)
  message(FATAL_ERROR "With the host's own libraries preloaded, the render ended with '${foreign_status}' and printed\n"
                      "${foreign}${foreign_errors}\ninstead of\n${plain}")
endif()
message(STATUS "Both processes rendered:\n${plain}")
