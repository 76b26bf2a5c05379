# Makes FOLDER (a bundle's Contents/Resources) a copy of SOURCE, placeholder
# files (.gitkeep) left out: what SOURCE no longer holds goes from FOLDER too.
#
#   cmake -DSOURCE=<resources folder> -DFOLDER=<bundle>/Contents/Resources -P CopyBundleResources.cmake

foreach(variable SOURCE FOLDER)
  if(NOT ${variable})
    message(FATAL_ERROR "CopyBundleResources: ${variable} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${FOLDER}")
file(COPY "${SOURCE}/" DESTINATION "${FOLDER}" USE_SOURCE_PERMISSIONS PATTERN ".gitkeep" EXCLUDE)
