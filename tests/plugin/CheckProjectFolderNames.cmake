# The project in folders whose names are neither patterns nor shell syntax. A
# table of checkouts, each with its build folder, under WORK_DIR: each folder
# lies beside a sibling that its name would match as a pattern. The checkout
# is a symbolic link to SOURCE_DIR; its sibling holds the scripts that the
# build runs, each leaving a mark beside itself if run, and the sibling of the
# build folder holds files named like the sources that the build generates.
# Each row configures the project, builds its targets and runs its tests:
# from folders named with '[', ']' and spaces, the sources that the shipped
# definition is embedded in; from folders whose names also hold what a shell
# reads as syntax (', &, (, ), $, !), '%' and a letter beyond ASCII, the
# bundle, rendered from by a process that preloads libraries (the loader
# reads a list of paths in LD_PRELOAD). The build makes what it makes in its
# own build folder, and neither changes nor runs anything in either sibling.
#
# Besides, no folder name is read as a pattern where the build gathers its
# sources, nor where a folder is named through "..".
#
#   cmake -DSOURCE_DIR=<project source> -DWORK_DIR=<folder> -P CheckProjectFolderNames.cmake

cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/CheckSupport.cmake)
include(${SOURCE_DIR}/cmake/Glob.cmake)
require_variables(CheckProjectFolderNames SOURCE_DIR WORK_DIR)

# What the sibling of a checkout holds: the scripts the build runs.
set(checkout_sibling_files cmake/EmbedText.cmake cmake/CopyBundleResources.cmake cmake/CopyDeviceRuntime.cmake)
# What the sibling of a build folder holds: the sources the build generates.
set(build_sibling_files src/velkon_shipped_definition.cpp src/velkon_shipped_definition_resources.cpp)
set(bundle_files velkon_ash.ofx.bundle/Contents/Linux-x86-64/velkon_ash.ofx
                 velkon_ash.ofx.bundle/Contents/Linux-x86-64/libcudacpu-*.so)

# Sets <variable> to the files under <folder>, each with its content's digest.
function(listing variable folder)
  va_glob(files "${folder}" * RECURSE RELATIVE)
  set(text "")
  foreach(file IN LISTS files)
    file(SHA256 "${folder}/${file}" digest)
    string(APPEND text "  ${file} ${digest}\n")
  endforeach()
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# Fails unless <folder> holds the files of the listing <before>, as they were.
function(expect_unchanged what folder before)
  listing(after "${folder}")
  if(NOT after STREQUAL before)
    message(FATAL_ERROR "${what} changed ${folder}, outside its own folders:\nbefore\n${before}after\n${after}")
  endif()
endfunction()

# Configures the project from the checkout <name> into the build folder
# <build name>, beside the siblings <name sibling> and <build sibling>, builds
# <targets> (a list) and checks that the build made files matching each of
# <made> (patterns relative to the build folder) and left both siblings as
# they were; then runs the tests that <tests> (a ctest pattern) names, if any.
function(check name name_sibling build_name build_sibling targets made tests)
  set(checkout "${WORK_DIR}/${name}")
  set(build "${WORK_DIR}/${build_name}")
  file(CREATE_LINK "${SOURCE_DIR}" "${checkout}" SYMBOLIC)
  foreach(file IN LISTS checkout_sibling_files)
    file(WRITE "${WORK_DIR}/${name_sibling}/${file}" "file(WRITE \"\${CMAKE_CURRENT_LIST_FILE}.ran\" \"\")\n")
  endforeach()
  foreach(file IN LISTS build_sibling_files)
    file(WRITE "${WORK_DIR}/${build_sibling}/${file}" "#error This file is not the build's.\n")
  endforeach()
  listing(name_sibling_listing "${WORK_DIR}/${name_sibling}")
  listing(build_sibling_listing "${WORK_DIR}/${build_sibling}")

  run("Configuring the project in '${checkout}'"
      ${CMAKE_COMMAND} -S "${checkout}" -B "${build}" -DCMAKE_BUILD_TYPE=Debug)
  # The siblings first: a build that strays into them may fail after it.
  execute_process(COMMAND ${CMAKE_COMMAND} --build "${build}" --target ${targets}
                  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  expect_unchanged("The build in '${build}'" "${WORK_DIR}/${name_sibling}" "${name_sibling_listing}")
  expect_unchanged("The build in '${build}'" "${WORK_DIR}/${build_sibling}" "${build_sibling_listing}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The build in '${build}' ended with '${status}':\n${output}")
  endif()
  foreach(pattern IN LISTS made)
    va_glob(found "${build}" "${pattern}")
    if(NOT found)
      message(FATAL_ERROR "The build in '${build}' made no ${build}/${pattern}")
    endif()
  endforeach()
  if(tests)
    run("The tests in '${build}'" ${CMAKE_CTEST_COMMAND} --test-dir "${build}" -R "${tests}" --no-tests=error)
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# checkout, its sibling, build folder, its sibling, targets, what they make, tests
check("checkout [1]" "checkout 1" "build [1]" "build 1"
      "velkon_shipped_definition_text;velkon_shipped_definition_resources" "${build_sibling_files}" "")
check("checkout [1] ü'&()%$x!" "checkout 1 ü'&()%$x!" "build [1] ü'&()%$x!" "build 1 ü'&()%$x!"
      "velkon_ash;va_foreign_process_render;va_foreign_libraries" "${build_sibling_files};${bundle_files}"
      "^bundle_in_a_process_with_foreign_libraries$")

# The fuzz targets' project names the sources through a folder with "..".
va_glob(found "${WORK_DIR}/checkout [1]/tests/fuzz/../../src" */Logger.cpp RELATIVE)
if(NOT found STREQUAL "common/Logger.cpp")
  message(FATAL_ERROR "va_glob found '${found}', not common/Logger.cpp, under ${WORK_DIR}/checkout [1]/tests/fuzz/../../src")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
