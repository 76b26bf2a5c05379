# A bundle's resources follow their folder, in a scratch project under
# WORK_DIR that lays a small module out with the project's bundle helper:
#  - each build leaves Contents/Resources a copy of the resources folder
#    without its placeholder files, after a file was added, changed or
#    removed there, though the module did not change;
#  - a resource may have any name a saved preset may have (';', '[', ']',
#    '#', '$', '%', '*', '?', quotes, spaces, letters beyond ASCII): it builds
#    and reaches the bundle and the install under its own name;
#  - configured without a prefix, the project installs its bundle under
#    /usr/OFX/Plugins (here within DESTDIR), with the same resources.
# Names are handled as text, never as CMake lists, which split at ';'.
#
#   cmake -DSOURCE_DIR=<project source> -DWORK_DIR=<folder> -P CheckBundleResources.cmake

cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/CheckSupport.cmake)
require_variables(CheckBundleResources SOURCE_DIR WORK_DIR)

file(REMOVE_RECURSE "${WORK_DIR}")
set(project "${WORK_DIR}/project")
set(build "${WORK_DIR}/build")
set(resources "${project}/resources")
file(WRITE "${project}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.20)
project(resources_check C)
include(\"${SOURCE_DIR}/cmake/OfxBundle.cmake\")
add_library(probe MODULE probe.c)
va_add_ofx_bundle(probe probe RESOURCES_DIR \${CMAKE_CURRENT_SOURCE_DIR}/resources)
")
file(WRITE "${project}/probe.c" "int probe(void) { return 1; }\n")

# Moves the first line of the text in <text_variable> to <line_variable>.
macro(pop_line text_variable line_variable)
  string(FIND "${${text_variable}}" "\n" pop_line_end)
  string(SUBSTRING "${${text_variable}}" 0 ${pop_line_end} ${line_variable})
  math(EXPR pop_line_end "${pop_line_end} + 1")
  string(SUBSTRING "${${text_variable}}" ${pop_line_end} -1 ${text_variable})
endmacro()

# Fails unless <bundle>/Contents/Resources holds exactly the files that
# <expected> names, in lines of "<path>=<content>".
function(expect_resources bundle expected)
  set(folder "${bundle}/Contents/Resources")
  execute_process(COMMAND find . -type f -printf "%P\\n" WORKING_DIRECTORY "${folder}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  string(REGEX REPLACE "[^\n]" "" found_count "${listing}")
  string(REGEX REPLACE "[^\n]" "" expected_count "${expected}")
  if(NOT status EQUAL 0 OR NOT found_count STREQUAL expected_count)
    message(FATAL_ERROR "${folder} holds\n${listing}not the files of\n${expected}")
  endif()
  while(NOT expected STREQUAL "")
    pop_line(expected line)
    string(FIND "${line}" "=" at REVERSE)
    string(SUBSTRING "${line}" 0 ${at} path)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${line}" ${at} -1 content)
    set(found "")
    if(EXISTS "${folder}/${path}")
      file(READ "${folder}/${path}" found)
    endif()
    if(NOT found STREQUAL content)
      message(FATAL_ERROR "${folder}/${path} holds '${found}', not '${content}'; the folder holds\n${listing}")
    endif()
  endwhile()
endfunction()

# Names a saved preset may have, one to a line; each file holds its name.
set(names "a.xml
warm;soft.xml
[1] #2 $3 %4.xml
Été doux.xml
a*b?c 'd' \"e\".xml
")
file(WRITE "${resources}/presets/.gitkeep" "")
set(expected "")
set(rest "${names}")
while(NOT rest STREQUAL "")
  pop_line(rest name)
  file(WRITE "${resources}/presets/${name}" "${name}")
  string(APPEND expected "presets/${name}=${name}\n")
endwhile()

run("Configuring the scratch project" ${CMAKE_COMMAND} -S ${project} -B ${build})
set(bundle "${build}/probe.ofx.bundle")
run("The first build" ${CMAKE_COMMAND} --build ${build})
expect_resources("${bundle}" "${expected}")

file(WRITE "${resources}/presets/b;c [2].xml" "added")
file(WRITE "${resources}/presets/more/d.xml" "added below")
string(APPEND expected "presets/b;c [2].xml=added\npresets/more/d.xml=added below\n")
run("The build after adding files" ${CMAKE_COMMAND} --build ${build})
expect_resources("${bundle}" "${expected}")

file(WRITE "${resources}/presets/warm;soft.xml" "changed")
file(WRITE "${resources}/presets/a.xml" "changed")
string(REPLACE "presets/warm;soft.xml=warm;soft.xml\n" "presets/warm;soft.xml=changed\n" expected "${expected}")
string(REPLACE "presets/a.xml=a.xml\n" "presets/a.xml=changed\n" expected "${expected}")
run("The build after changing files" ${CMAKE_COMMAND} --build ${build})
expect_resources("${bundle}" "${expected}")

file(REMOVE "${resources}/presets/[1] #2 $3 %4.xml" "${resources}/presets/a.xml")
string(REPLACE "presets/[1] #2 $3 %4.xml=[1] #2 $3 %4.xml\n" "" expected "${expected}")
string(REPLACE "presets/a.xml=changed\n" "" expected "${expected}")
run("The build after removing files" ${CMAKE_COMMAND} --build ${build})
expect_resources("${bundle}" "${expected}")

run("The install" ${CMAKE_COMMAND} -E env DESTDIR=${WORK_DIR}/destdir ${CMAKE_COMMAND} --install ${build})
set(installed "${WORK_DIR}/destdir/usr/OFX/Plugins/probe.ofx.bundle")
if(NOT EXISTS "${installed}/Contents/Linux-x86-64/probe.ofx")
  message(FATAL_ERROR "The install without a prefix left no ${installed}/Contents/Linux-x86-64/probe.ofx")
endif()
expect_resources("${installed}" "${expected}")

file(REMOVE_RECURSE "${WORK_DIR}")
