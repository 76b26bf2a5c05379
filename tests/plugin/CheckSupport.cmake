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
