# What the check scripts of this folder share.

# Fails unless each variable named after <script> was given (-D<name>=...).
function(require_variables script)
  foreach(variable IN LISTS ARGN)
    if(NOT ${variable})
      message(FATAL_ERROR "${script}: ${variable} is not set")
    endif()
  endforeach()
endfunction()

# Runs a command; fails with its output unless it ends with status 0.
function(run what)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} ended with '${status}':\n${output}")
  endif()
endfunction()

# Runs <command>... with the environment settings <settings> (a list of
# NAME=VALUE) added; sets <prefix>_output, <prefix>_errors and <prefix>_status
# to what it printed and its status. The loader splits LD_PRELOAD at spaces
# and colons and takes no escape, so a library that LD_PRELOAD names is given
# by its path relative to its own folder, in which the command runs: it is
# preloaded whatever the folders are called. A library the loader did not
# preload fails the run.
function(run_with_environment prefix settings)
  set(environment "")
  set(folder "")
  foreach(setting IN LISTS settings)
    if(setting MATCHES "^LD_PRELOAD=(.+)$")
      get_filename_component(folder "${CMAKE_MATCH_1}" DIRECTORY)
      get_filename_component(name "${CMAKE_MATCH_1}" NAME)
      set(setting "LD_PRELOAD=./${name}")
    endif()
    list(APPEND environment "${setting}")
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment} ${ARGN} WORKING_DIRECTORY "${folder}"
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(errors MATCHES "from LD_PRELOAD cannot be preloaded")
    message(FATAL_ERROR "The loader did not preload what ${settings} names:\n${errors}")
  endif()
  set(${prefix}_output "${output}" PARENT_SCOPE)
  set(${prefix}_errors "${errors}" PARENT_SCOPE)
  set(${prefix}_status "${status}" PARENT_SCOPE)
endfunction()
