# A bundle's resources follow their folder, in a scratch project under
# WORK_DIR that lays a small module out with the project's bundle helper:
#  - each build leaves Contents/Resources a copy of the resources folder
#    without its placeholder files, after a file was added, changed or
#    removed there, though the module did not change;
#  - configured without a prefix, the project installs its bundle under
#    /usr/OFX/Plugins (here within DESTDIR), with the same resources.
#
#   cmake -DSOURCE_DIR=<project source> -DWORK_DIR=<folder> -P CheckBundleResources.cmake

cmake_minimum_required(VERSION 3.20)

foreach(variable SOURCE_DIR WORK_DIR)
  if(NOT ${variable})
    message(FATAL_ERROR "CheckBundleResources: ${variable} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
set(project "${WORK_DIR}/project")
set(build "${WORK_DIR}/build")
set(resources "${project}/resources")
file(WRITE "${project}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.20)
project(resources_check C)
include(${SOURCE_DIR}/cmake/OfxBundle.cmake)
add_library(probe MODULE probe.c)
va_add_ofx_bundle(probe probe RESOURCES_DIR \${CMAKE_CURRENT_SOURCE_DIR}/resources)
")
file(WRITE "${project}/probe.c" "int probe(void) { return 1; }\n")
file(WRITE "${resources}/presets/.gitkeep" "")
file(WRITE "${resources}/presets/a.xml" "first")

function(run what)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} ended with '${status}':\n${output}")
  endif()
endfunction()

# Fails unless <bundle>/Contents/Resources holds exactly the given
# path=content pairs.
function(expect_resources bundle)
  set(folder "${bundle}/Contents/Resources")
  file(GLOB_RECURSE files RELATIVE "${folder}" "${folder}/*")
  list(SORT files)
  set(found "")
  foreach(file IN LISTS files)
    file(READ "${folder}/${file}" content)
    list(APPEND found "${file}=${content}")
  endforeach()
  if(NOT found STREQUAL ARGN)
    message(FATAL_ERROR "${folder} holds '${found}', not '${ARGN}'")
  endif()
endfunction()

run("Configuring the scratch project" ${CMAKE_COMMAND} -S ${project} -B ${build})
set(bundle "${build}/probe.ofx.bundle")
run("The first build" ${CMAKE_COMMAND} --build ${build})
expect_resources(${bundle} "presets/a.xml=first")

file(WRITE "${resources}/presets/b.xml" "added")
run("The build after adding a file" ${CMAKE_COMMAND} --build ${build})
expect_resources(${bundle} "presets/a.xml=first" "presets/b.xml=added")

file(WRITE "${resources}/presets/a.xml" "changed")
run("The build after changing a file" ${CMAKE_COMMAND} --build ${build})
expect_resources(${bundle} "presets/a.xml=changed" "presets/b.xml=added")

file(REMOVE "${resources}/presets/a.xml")
run("The build after removing a file" ${CMAKE_COMMAND} --build ${build})
expect_resources(${bundle} "presets/b.xml=added")

run("The install" ${CMAKE_COMMAND} -E env DESTDIR=${WORK_DIR}/destdir ${CMAKE_COMMAND} --install ${build})
set(installed "${WORK_DIR}/destdir/usr/OFX/Plugins/probe.ofx.bundle")
if(NOT EXISTS "${installed}/Contents/Linux-x86-64/probe.ofx")
  message(FATAL_ERROR "The install without a prefix left no ${installed}/Contents/Linux-x86-64/probe.ofx")
endif()
expect_resources(${installed} "presets/b.xml=added")

file(REMOVE_RECURSE "${WORK_DIR}")
