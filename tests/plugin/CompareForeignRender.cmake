# Renders through a bundle twice, once in a plain process and once in a process
# that has preloaded stand-ins for a host's own libraries (see
# MakeForeignLibraries.cmake), and fails unless both print the same frames.
#
#   cmake -DPROGRAM=<va_foreign_process_render> -DBUNDLE=<bundle>
#         -DFOREIGN=<libva_foreign_libraries.so> -P CompareForeignRender.cmake

include(${CMAKE_CURRENT_LIST_DIR}/CheckSupport.cmake)
require_variables(CompareForeignRender PROGRAM BUNDLE FOREIGN)

execute_process(COMMAND "${PROGRAM}" "${BUNDLE}"
                OUTPUT_VARIABLE plain ERROR_VARIABLE plain_errors RESULT_VARIABLE plain_status)
if(NOT plain_status EQUAL 0)
  message(FATAL_ERROR "The plain render failed (${plain_status}):\n${plain_errors}")
endif()
if(NOT plain MATCHES "host-memory kOfxStatOK [0-9a-f]+\ndevice-memory kOfxStatOK [0-9a-f]+\n")
  message(FATAL_ERROR "The plain render printed:\n${plain}${plain_errors}")
endif()

run_with_environment(foreign "LD_PRELOAD=${FOREIGN}" "${PROGRAM}" "${BUNDLE}")
if(NOT foreign_status EQUAL 0 OR NOT foreign_output STREQUAL plain)
  message(FATAL_ERROR "With the host's own libraries preloaded, the render ended with '${foreign_status}' and printed\n"
                      "${foreign_output}${foreign_errors}\ninstead of\n${plain}")
endif()
message(STATUS "Both processes rendered:\n${plain}")
