# Folder names are names, never patterns nor lists, where the bundle helper
# lays a bundle out and installs it. A scratch project under WORK_DIR, in a
# source folder and a build folder whose names hold '[', ']' and spaces, lays
# out a small module that links a stand-in CPU device runtime
# (libcudacpu-<tag>.so) and has resources. Beside each folder the test uses
# (the build folder, and a table of prefixes and of DESTDIRs) lies a sibling
# that the folder's name read as a pattern would match, or for a name holding
# ';', its part before the ';'; the sibling holds a runtime of another build
# in its bundle:
#  - the build and each install leave that sibling's runtime where it is;
#  - they remove the runtime of another build that lies in the folder's own
#    bundle, and leave the build's own runtime, the module and the resources
#    there.
#
#   cmake -DSOURCE_DIR=<project source> -DWORK_DIR=<folder> -P CheckBundleFolderNames.cmake

cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/CheckSupport.cmake)
require_variables(CheckBundleFolderNames SOURCE_DIR WORK_DIR)

file(REMOVE_RECURSE "${WORK_DIR}")
set(project "${WORK_DIR}/source [1]")
set(build "${WORK_DIR}/build [1]")
set(build_sibling "${WORK_DIR}/build 1")
set(runtime "libcudacpu-0000000000000001.so")
set(other_runtime "libcudacpu-0000000000000002.so")
set(binaries "probe.ofx.bundle/Contents/Linux-x86-64")
file(WRITE "${project}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.20)
project(folder_names_check C)
include(\"${SOURCE_DIR}/cmake/OfxBundle.cmake\")
add_library(cudacpu SHARED runtime.c)
set_target_properties(cudacpu PROPERTIES OUTPUT_NAME cudacpu-0000000000000001)
add_library(probe MODULE probe.c)
target_link_libraries(probe PRIVATE cudacpu)
va_add_ofx_bundle(probe probe RESOURCES_DIR \${CMAKE_CURRENT_SOURCE_DIR}/resources)
")
file(WRITE "${project}/runtime.c" "int runtime(void) { return 1; }\n")
file(WRITE "${project}/probe.c" "int runtime(void);\nint probe(void) { return runtime(); }\n")
file(WRITE "${project}/resources/presets/a.xml" "preset")

# Puts another build's runtime in the bundle under <folder>, and in the
# bundle under its sibling.
function(plant folder sibling)
  file(WRITE "${folder}/${binaries}/${other_runtime}" "another build's runtime")
  file(WRITE "${sibling}/${binaries}/${other_runtime}" "a runtime that is not the bundle's")
endfunction()

# Fails unless the bundle under <folder> holds the module, this build's
# runtime and the resources but no other runtime, and the sibling's runtime
# is still there.
function(expect what folder sibling)
  foreach(file "${binaries}/probe.ofx" "${binaries}/${runtime}" "probe.ofx.bundle/Contents/Resources/presets/a.xml")
    if(NOT EXISTS "${folder}/${file}")
      message(FATAL_ERROR "${what} left no ${folder}/${file}")
    endif()
  endforeach()
  if(EXISTS "${folder}/${binaries}/${other_runtime}")
    message(FATAL_ERROR "${what} left another build's runtime in its own bundle: ${folder}/${binaries}/${other_runtime}")
  endif()
  if(NOT EXISTS "${sibling}/${binaries}/${other_runtime}")
    message(FATAL_ERROR "${what} removed ${sibling}/${binaries}/${other_runtime}, outside its own bundle")
  endif()
endfunction()

run("Configuring the scratch project" ${CMAKE_COMMAND} -S "${project}" -B "${build}")
plant("${build}" "${build_sibling}")
run("The build" ${CMAKE_COMMAND} --build "${build}")
expect("The build in '${build}'" "${build}" "${build_sibling}")

# Each prefix and DESTDIR beside its sibling: one that its name would match as
# a pattern, or that the part of its name before a ';' names. The command
# that run() takes is a list: a ';' of a name goes to it escaped.
set(prefixes "g*"      "q?x" "p [1]" "é [ü]" "[ab]" "p\;q")
set(siblings "gvictim" "qAx" "p 1"   "é ü"   "a"    "p")
foreach(name sibling_name IN ZIP_LISTS prefixes siblings)
  set(prefix "${WORK_DIR}/prefixes/${name}")
  set(sibling "${WORK_DIR}/prefixes/${sibling_name}")
  plant("${prefix}/OFX/Plugins" "${sibling}/OFX/Plugins")
  string(REPLACE ";" "\\;" argument "${prefix}")
  run("The install to '${prefix}'" ${CMAKE_COMMAND} --install "${build}" --prefix "${argument}")
  expect("The install to '${prefix}'" "${prefix}/OFX/Plugins" "${sibling}/OFX/Plugins")
endforeach()

set(destdirs "d[1]" "d*"      "ö ?" "d\;e")
set(siblings "d1"   "dvictim" "ö x" "d")
foreach(name sibling_name IN ZIP_LISTS destdirs siblings)
  set(destdir "${WORK_DIR}/destdirs/${name}")
  set(sibling "${WORK_DIR}/destdirs/${sibling_name}")
  plant("${destdir}/opt/OFX/Plugins" "${sibling}/opt/OFX/Plugins")
  string(REPLACE ";" "\\;" argument "${destdir}")
  run("The install within DESTDIR '${destdir}'"
      ${CMAKE_COMMAND} -E env "DESTDIR=${argument}" ${CMAKE_COMMAND} --install "${build}" --prefix /opt)
  expect("The install within DESTDIR '${destdir}'" "${destdir}/opt/OFX/Plugins" "${sibling}/opt/OFX/Plugins")
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
