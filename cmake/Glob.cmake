# va_glob(<variable> <folder> <pattern>... [RECURSE] [RELATIVE] [CONFIGURE_DEPENDS])
# Sets <variable> to the files under <folder> whose paths, relative to it,
# match one of the patterns (file(GLOB) patterns; with RECURSE, as
# file(GLOB_RECURSE) matches them). The folder is a name, not a pattern: a
# checkout, a build folder, a prefix or a DESTDIR may hold '[', ']', '*' or
# '?', and each matches only itself. RELATIVE gives the paths relative to the
# folder; CONFIGURE_DEPENDS is file(GLOB)'s. Names holding ';' come out split,
# as every CMake list splits them.
function(va_glob variable folder)
  cmake_parse_arguments(ARG "RECURSE;RELATIVE;CONFIGURE_DEPENDS" "" "" ${ARGN})
  # Past the first pattern character a glob matches each name of the path
  # against a folder's entries, which never include "..".
  get_filename_component(folder "${folder}" ABSOLUTE)
  # In a pattern, [c] matches the character c alone.
  string(REGEX REPLACE "([][*?])" "[\\1]" literal "${folder}")
  set(expressions "")
  foreach(pattern IN LISTS ARG_UNPARSED_ARGUMENTS)
    list(APPEND expressions "${literal}/${pattern}")
  endforeach()
  set(options LIST_DIRECTORIES false)
  if(ARG_RELATIVE)
    list(APPEND options RELATIVE "${folder}")
  endif()
  if(ARG_CONFIGURE_DEPENDS)
    list(APPEND options CONFIGURE_DEPENDS)
  endif()
  if(ARG_RECURSE)
    file(GLOB_RECURSE files ${options} ${expressions})
  else()
    file(GLOB files ${options} ${expressions})
  endif()
  set(${variable} "${files}" PARENT_SCOPE)
endfunction()
