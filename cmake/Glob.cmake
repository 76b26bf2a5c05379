# va_glob(<variable> <folder> <pattern>... [RECURSE] [RELATIVE] [CONFIGURE_DEPENDS])
# Sets <variable> to the files under <folder> whose paths, relative to it,
# match one of the patterns (file(GLOB) patterns; with RECURSE, as
# file(GLOB_RECURSE) matches them). The folder is a name, not a pattern nor a
# list: a checkout, a build folder, a prefix or a DESTDIR may hold '[', ']',
# '*' or '?', and each matches only itself; a prefix or a DESTDIR may hold
# ';'. RELATIVE gives the paths relative to the folder, the only form in
# which the names found under a folder holding ';' come out whole;
# CONFIGURE_DEPENDS is file(GLOB)'s. Names holding ';' come out split, as
# every CMake list splits them.
function(va_glob variable folder)
  cmake_parse_arguments(ARG "RECURSE;RELATIVE;CONFIGURE_DEPENDS" "" "" ${ARGN})
  # Past the first pattern character a glob matches each name of the path
  # against a folder's entries, which never include "..".
  get_filename_component(folder "${folder}" ABSOLUTE)
  # In a pattern, [c] matches the character c alone.
  string(REGEX REPLACE "([][*?])" "[\\1]" literal "${folder}")
  set(glob GLOB)
  if(ARG_RECURSE)
    set(glob GLOB_RECURSE)
  endif()
  set(depends "")
  if(ARG_CONFIGURE_DEPENDS)
    set(depends CONFIGURE_DEPENDS)
  endif()
  # The folder is never an element of a list, which would split it at ';':
  # each expression is one quoted argument, the folder of RELATIVE too.
  set(files "")
  foreach(pattern IN LISTS ARG_UNPARSED_ARGUMENTS)
    if(ARG_RELATIVE)
      file(${glob} found LIST_DIRECTORIES false RELATIVE "${folder}" ${depends} "${literal}/${pattern}")
    else()
      file(${glob} found LIST_DIRECTORIES false ${depends} "${literal}/${pattern}")
    endif()
    list(APPEND files ${found})
  endforeach()
  set(${variable} "${files}" PARENT_SCOPE)
endfunction()
