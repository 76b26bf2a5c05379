# The project configures from a checkout in a folder whose name holds '[',
# ']' and a space, into a build folder named alike: no folder name is read as
# a pattern where the build gathers its sources, nor where a folder is named
# through "..". The checkout is a symbolic link to SOURCE_DIR under WORK_DIR.
#
#   cmake -DSOURCE_DIR=<project source> -DWORK_DIR=<folder> -P CheckProjectFolderNames.cmake

cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/CheckSupport.cmake)
require_variables(CheckProjectFolderNames SOURCE_DIR WORK_DIR)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(checkout "${WORK_DIR}/checkout [1]")
file(CREATE_LINK "${SOURCE_DIR}" "${checkout}" SYMBOLIC)
run("Configuring the project in '${checkout}'" ${CMAKE_COMMAND} -S "${checkout}" -B "${WORK_DIR}/build [1]")

# The fuzz targets' project names the sources through a folder with "..".
include("${SOURCE_DIR}/cmake/Glob.cmake")
va_glob(found "${checkout}/tests/fuzz/../../src" */Logger.cpp RELATIVE)
if(NOT found STREQUAL "common/Logger.cpp")
  message(FATAL_ERROR "va_glob found '${found}', not common/Logger.cpp, under ${checkout}/tests/fuzz/../../src")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
