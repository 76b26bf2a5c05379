# The shipped bundle installed as `DESTDIR=<d> cmake --install <build>
# --prefix <p> [--strip]` installs it, into scratch folders under WORK_DIR:
#  - it lands in <d><p>/OFX/Plugins and nowhere else, holding exactly the
#    build's bundle (its module, its CPU device runtime when it has one, its
#    resources) and no placeholder file; the binaries are the build's own;
#  - the renderer renders through the installed bundle;
#  - a reinstall with --strip removes the device runtime of another build
#    that an earlier install left beside the module, and leaves the binaries
#    without debug sections; the stripped bundle renders too.
# The install runs the bundle's install rules (INSTALL_SCRIPT, a folder's
# cmake_install.cmake) as `cmake --install` runs them, but without the
# build's install manifest, which records the user's own install.
#
#   cmake -DINSTALL_SCRIPT=<build>/src/cmake_install.cmake -DBUNDLE=<build>/<name>.ofx.bundle
#         -DRENDER=<ofx-render> -DINPUT=<image> -DREADELF=<readelf> [-DRUNTIME_NAME=<libcudacpu-tag.so>]
#         -DWORK_DIR=<folder> -P CheckBundleInstall.cmake

cmake_minimum_required(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Glob.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/CheckSupport.cmake)
require_variables(CheckBundleInstall INSTALL_SCRIPT BUNDLE RENDER INPUT READELF WORK_DIR)

file(REMOVE_RECURSE "${WORK_DIR}")
set(destdir "${WORK_DIR}/destdir")
set(prefix "${WORK_DIR}/prefix")
get_filename_component(bundle_name "${BUNDLE}" NAME)
set(installed "${destdir}${prefix}/OFX/Plugins/${bundle_name}")
set(binaries "${installed}/Contents/Linux-x86-64")

function(install_bundle strip)
  run("The install (strip: ${strip})"
      ${CMAKE_COMMAND} -E env DESTDIR=${destdir}
      ${CMAKE_COMMAND} -DCMAKE_INSTALL_PREFIX=${prefix} -DCMAKE_INSTALL_DO_STRIP=${strip} -P ${INSTALL_SCRIPT})
endfunction()

# The files under a folder, relative to it.
function(files_under output folder)
  va_glob(files "${folder}" * RECURSE RELATIVE)
  list(SORT files)
  set(${output} "${files}" PARENT_SCOPE)
endfunction()

function(expect_no_placeholder folder)
  files_under(files "${folder}")
  foreach(file IN LISTS files)
    get_filename_component(name "${file}" NAME)
    if(name STREQUAL ".gitkeep")
      message(FATAL_ERROR "${folder} holds the placeholder ${file}")
    endif()
  endforeach()
endfunction()

function(expect_render label)
  file(REMOVE "${WORK_DIR}/out.png")
  run("Rendering through the ${label} bundle"
      ${CMAKE_COMMAND} -E env HOME=${WORK_DIR}/home
      ${RENDER} render ${installed} --input Source=${INPUT} --output ${WORK_DIR}/out.png)
  if(NOT EXISTS "${WORK_DIR}/out.png")
    message(FATAL_ERROR "Rendering through the ${label} bundle wrote no ${WORK_DIR}/out.png")
  endif()
endfunction()

# The build's bundle: this build's runtime only, no placeholder.
files_under(built "${BUNDLE}")
string(REGEX REPLACE "\\.bundle$" "" module "${bundle_name}")
set(expected_binaries "Contents/Linux-x86-64/${module}")
if(RUNTIME_NAME)
  list(APPEND expected_binaries "Contents/Linux-x86-64/${RUNTIME_NAME}")
endif()
list(SORT expected_binaries)
set(built_binaries "${built}")
list(FILTER built_binaries INCLUDE REGEX "^Contents/Linux-x86-64/")
if(NOT built_binaries STREQUAL expected_binaries)
  message(FATAL_ERROR "The built bundle's binaries are '${built_binaries}', not '${expected_binaries}'")
endif()
expect_no_placeholder("${BUNDLE}")

# Installed as built, under the prefix within DESTDIR only.
install_bundle(0)
files_under(everything "${destdir}")
foreach(file IN LISTS everything)
  string(FIND "${destdir}/${file}" "${installed}/" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "The install wrote ${destdir}/${file}, outside ${installed}")
  endif()
endforeach()
files_under(installed_files "${installed}")
if(NOT installed_files STREQUAL built)
  message(FATAL_ERROR "The installed bundle holds '${installed_files}', the built one '${built}'")
endif()
foreach(binary IN LISTS expected_binaries)
  file(SHA256 "${BUNDLE}/${binary}" built_hash)
  file(SHA256 "${installed}/${binary}" installed_hash)
  if(NOT built_hash STREQUAL installed_hash)
    message(FATAL_ERROR "${binary} was not installed as built")
  endif()
endforeach()
expect_render("installed")

# Installed again, stripped, over another build's runtime.
set(other_runtime "${binaries}/libcudacpu-0123456789abcdef.so")
file(WRITE "${other_runtime}" "another build's runtime")
install_bundle(1)
if(EXISTS "${other_runtime}")
  message(FATAL_ERROR "The install left another build's runtime: ${other_runtime}")
endif()
files_under(installed_files "${installed}")
if(NOT installed_files STREQUAL built)
  message(FATAL_ERROR "The reinstalled bundle holds '${installed_files}', the built one '${built}'")
endif()
foreach(binary IN LISTS expected_binaries)
  execute_process(COMMAND ${READELF} -S -W "${installed}/${binary}" OUTPUT_VARIABLE sections RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR sections MATCHES "\\.debug_")
    message(FATAL_ERROR "${binary} installed with --strip keeps debug sections (readelf: ${status}):\n${sections}")
  endif()
endforeach()
expect_render("stripped")

file(REMOVE_RECURSE "${WORK_DIR}")
