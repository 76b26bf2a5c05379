# Fails when a source folder includes a header of a folder above it.
#
#   cmake -DSOURCE_DIR=<src> -P CheckIncludeDirection.cmake
#
# The folders of src/ form layers; a file may include headers of its own folder
# and of lower layers only. Folders of one layer (cuda, presets, audio) do not
# include each other. Files directly in src/ (the bundle's module) sit above
# every layer. A folder missing from the table fails the check, so that a new
# folder is placed in a layer before it is used. Only quoted includes of the
# form "folder/..." are checked; platform headers are included by bare name.

set(VA_LAYER_common 0)
set(VA_LAYER_definition 1)
set(VA_LAYER_cuda 2)
set(VA_LAYER_presets 2)
set(VA_LAYER_audio 2)
set(VA_LAYER_effect 3)
set(VA_LAYER_overlays 4)
set(VA_LAYER_plugin 5)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckIncludeDirection: SOURCE_DIR is not set")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

include(${CMAKE_CURRENT_LIST_DIR}/Glob.cmake)
va_glob(sources "${SOURCE_DIR}" *.h *.hpp *.cpp *.cu *.cuh RECURSE RELATIVE)

set(violations "")
foreach(source IN LISTS sources)
  if(NOT source MATCHES "/")
    continue()
  endif()
  string(REGEX REPLACE "/.*" "" folder "${source}")
  if(NOT DEFINED VA_LAYER_${folder})
    string(APPEND violations "\n  ${source}: folder '${folder}' has no layer in cmake/CheckIncludeDirection.cmake")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z_0-9]+/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z_0-9]+)/.*" "\\1" included "${line}")
    if(included STREQUAL folder OR NOT IS_DIRECTORY ${SOURCE_DIR}/${included})
      continue()
    endif()
    if(NOT DEFINED VA_LAYER_${included})
      string(APPEND violations "\n  ${source}: includes folder '${included}' that has no layer")
    elseif(NOT VA_LAYER_${included} LESS VA_LAYER_${folder})
      string(STRIP "${line}" line)
      string(APPEND violations "\n  ${source} (${folder}) must not include a header of ${included}: ${line}")
    endif()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Folder dependencies run one way: common -> definition -> {cuda, presets, audio} "
                      "-> effect -> overlays -> plugin.${violations}")
endif()
