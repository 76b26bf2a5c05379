# Fails unless every binary of a bundle can be loaded into any host process
# on any Linux with glibc OLDEST_GLIBC or later:
#  - it needs from the system only glibc's own libraries (besides binaries
#    that lie beside it in the bundle);
#  - every symbol it takes from the system is glibc's, of version
#    OLDEST_GLIBC or older; every other one is defined beside it;
#  - the module (<name>.ofx) exports only the two OFX entry points, and a
#    library shipped beside it only names of its own build (the CPU device
#    runtime, lib<cudacpu-TAG>.so, exports only names that begin with
#    "cudacpu_TAG_"), none that the C++ runtime, a CUDA runtime, another
#    build of that runtime or another library of a host process defines;
#  - every binary binds at load (BIND_NOW) and needs no static TLS: it has
#    no STATIC_TLS flag and no relocation of the initial- or local-exec TLS
#    models, so it loads after a host's libraries have used up the static
#    TLS block;
#  - the module finds its siblings through DT_RPATH $ORIGIN, which the loader
#    searches before LD_LIBRARY_PATH, and every binary stays mapped once
#    loaded (NODELETE), since threads of the plug-in (the CPU device
#    runtime's workers among them) wait in their code.
#
#   cmake -DBUNDLE=<name.ofx.bundle> -DREADELF=<readelf> -DNM=<nm>
#         -DOLDEST_GLIBC=<2.xx> -P CheckBundleLinkage.cmake

cmake_minimum_required(VERSION 3.20)

foreach(variable BUNDLE READELF NM OLDEST_GLIBC)
  if(NOT ${variable})
    message(FATAL_ERROR "CheckBundleLinkage: ${variable} is not set")
  endif()
endforeach()

set(glibc_libraries libc.so.6 libm.so.6 libdl.so.2 libpthread.so.0 librt.so.1 ld-linux-x86-64.so.2)
set(entry_points OfxGetNumberOfPlugins OfxGetPlugin)

include(${CMAKE_CURRENT_LIST_DIR}/Glob.cmake)
va_glob(binaries "${BUNDLE}/Contents/Linux-x86-64" *)
if(NOT binaries)
  message(FATAL_ERROR "CheckBundleLinkage: no binary in ${BUNDLE}/Contents/Linux-x86-64")
endif()

function(run_tool output)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "CheckBundleLinkage: '${ARGN}' failed: ${errors}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(${output} "${lines}" PARENT_SCOPE)
endfunction()

# What each binary of the bundle exports (exports_<name>), and all of it:
# what the binaries define for each other.
set(siblings "")
set(sibling_symbols "")
foreach(binary IN LISTS binaries)
  get_filename_component(name "${binary}" NAME)
  list(APPEND siblings "${name}")
  run_tool(lines "${NM}" -D --defined-only "${binary}")
  set(exports_${name} "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ [A-Za-z] ([^@]+)")
      list(APPEND exports_${name} "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(APPEND sibling_symbols ${exports_${name}})
endforeach()

set(faults "")
set(newest_glibc "0")
foreach(binary IN LISTS binaries)
  get_filename_component(name "${binary}" NAME)

  run_tool(lines "${READELF}" -d "${binary}")
  set(binds_now FALSE)
  set(stays_mapped FALSE)
  set(rpath "")
  foreach(line IN LISTS lines)
    if(line MATCHES "\\(NEEDED\\).*\\[(.+)\\]")
      set(needed "${CMAKE_MATCH_1}")
      if(NOT needed IN_LIST glibc_libraries AND NOT needed IN_LIST siblings)
        list(APPEND faults "${name} needs ${needed}")
      endif()
    elseif(line MATCHES "\\(FLAGS(_1)?\\)(.*)$")
      # FLAGS (BIND_NOW, STATIC_TLS) and FLAGS_1 ("Flags: NOW NODELETE").
      set(flags "${CMAKE_MATCH_2}")
      if(flags MATCHES "NOW")
        set(binds_now TRUE)
      endif()
      if(flags MATCHES "NODELETE")
        set(stays_mapped TRUE)
      endif()
      if(flags MATCHES "STATIC_TLS")
        list(APPEND faults "${name} needs static TLS (STATIC_TLS)")
      endif()
    elseif(line MATCHES "\\(RUNPATH\\)")
      list(APPEND faults "${name} has a RUNPATH, which LD_LIBRARY_PATH overrides")
    elseif(line MATCHES "\\(RPATH\\).*\\[(.+)\\]")
      set(rpath "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT binds_now)
    list(APPEND faults "${name} does not bind at load (no BIND_NOW)")
  endif()
  if(name MATCHES "\\.ofx$" AND NOT rpath STREQUAL "$ORIGIN")
    list(APPEND faults "${name} does not find its siblings through DT_RPATH $ORIGIN (RPATH '${rpath}')")
  endif()
  if(NOT stays_mapped)
    list(APPEND faults "${name} can be unmapped while its threads wait in it (no NODELETE)")
  endif()

  run_tool(lines "${READELF}" -rW "${binary}")
  foreach(line IN LISTS lines)
    if(line MATCHES "R_X86_64_TPOFF(32|64)")
      list(APPEND faults "${name} needs static TLS: ${line}")
      break()
    endif()
  endforeach()

  set(exports ${exports_${name}})
  if(name MATCHES "\\.ofx$")
    list(SORT exports)
    if(NOT exports STREQUAL entry_points)
      list(APPEND faults "${name} exports '${exports}', not only the two entry points")
    endif()
  else()
    # The CPU device runtime exports its own build's names only.
    if(name MATCHES "^libcudacpu-([0-9a-f]+)\\.so$")
      set(prefix "cudacpu_${CMAKE_MATCH_1}_")
    else()
      set(prefix "")
      list(APPEND faults "${name}: not a library the bundle ships")
    endif()
    foreach(symbol IN LISTS exports)
      string(FIND "${symbol}" "${prefix}" at)
      if(NOT prefix OR NOT at EQUAL 0)
        list(APPEND faults "${name} exports ${symbol}")
      endif()
    endforeach()
  endif()

  # Weak references ("w", "v") may stay unresolved and are left out.
  run_tool(lines "${NM}" -D --undefined-only "${binary}")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^ +U ([^@]+)(@+(.+))?$")
      continue()
    endif()
    set(symbol "${CMAKE_MATCH_1}")
    set(version "${CMAKE_MATCH_3}")
    if(version MATCHES "^GLIBC_([0-9.]+)$")
      if(CMAKE_MATCH_1 VERSION_GREATER newest_glibc)
        set(newest_glibc "${CMAKE_MATCH_1}")
      endif()
      if(CMAKE_MATCH_1 VERSION_GREATER OLDEST_GLIBC)
        list(APPEND faults "${name} takes ${symbol} from glibc ${CMAKE_MATCH_1}, newer than ${OLDEST_GLIBC}")
      endif()
    elseif(NOT symbol IN_LIST sibling_symbols)
      list(APPEND faults "${name} takes ${symbol}@${version} from outside the bundle")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "The bundle ${BUNDLE} would not load as it is into every host:\n  ${text}")
endif()
message(STATUS "${BUNDLE}: needs only glibc ${newest_glibc} or later and no static TLS, binds at load, exports only the entry points")
