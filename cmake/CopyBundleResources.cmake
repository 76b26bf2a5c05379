# Keeps FOLDER (a bundle's Contents/Resources) a copy of SOURCE, placeholder
# files (.gitkeep) left out: what SOURCE no longer holds goes from FOLDER too.
# Run at every build, it copies SOURCE again only when FOLDER is missing or
# SOURCE's listing (every path under it, with its kind, permissions, size and
# modification time) differs from the one SIGNATURE recorded at the last copy.
# A resource may have any name a file may have, ';' included, so the listing
# is find's text, never a CMake list.
#
#   cmake -DSOURCE=<resources folder> -DFOLDER=<bundle>/Contents/Resources -DSIGNATURE=<file>
#         -P CopyBundleResources.cmake

foreach(variable SOURCE FOLDER SIGNATURE)
  if(NOT ${variable})
    message(FATAL_ERROR "CopyBundleResources: ${variable} is not set")
  endif()
endforeach()

execute_process(COMMAND find . -printf "%P %y %m %s %T@\\n" WORKING_DIRECTORY "${SOURCE}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "CopyBundleResources: cannot list ${SOURCE}: ${errors}")
endif()
# A change of this script copies again too.
file(TIMESTAMP "${CMAKE_CURRENT_LIST_FILE}" script_time "%s" UTC)
string(PREPEND listing "${CMAKE_CURRENT_LIST_FILE} ${script_time}\n")

set(recorded "")
if(EXISTS "${SIGNATURE}")
  file(READ "${SIGNATURE}" recorded)
endif()
if(IS_DIRECTORY "${FOLDER}" AND recorded STREQUAL listing)
  return()
endif()

message(STATUS "Copying ${SOURCE} to ${FOLDER}")
file(REMOVE "${SIGNATURE}")
file(REMOVE_RECURSE "${FOLDER}")
file(COPY "${SOURCE}/" DESTINATION "${FOLDER}" USE_SOURCE_PERMISSIONS PATTERN ".gitkeep" EXCLUDE)
file(WRITE "${SIGNATURE}" "${listing}")
