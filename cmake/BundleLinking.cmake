# How the binaries of a bundle are linked: the third-party libraries in the
# form each binary takes them, the link options of the bundle's binaries and
# the check of what they need and export.
#
# A plug-in module is loaded into a host process that may hold libraries of
# its own under the same names (its own pugixml, zlib or EXR reader), and runs
# on machines that have none of Debian's: it links static copies, whose
# symbols its export list keeps inside, and the C++ runtime likewise (see
# VA_BUNDLE_LINK_OPTIONS). Programs and tests of the build link the system's
# shared libraries.
#
# Link va_pugixml, va_tinyexr and va_zlib: each picks the static copy when the
# binary being linked has the property VA_PLUGIN_MODULE (va_add_plugin_module
# sets it), the shared library otherwise.

find_package(pugixml REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(tinyexr REQUIRED)
find_package(ZLIB REQUIRED)

find_library(VA_PUGIXML_ARCHIVE NAMES libpugixml.a REQUIRED)
find_library(VA_ZLIB_ARCHIVE NAMES libz.a REQUIRED)
add_library(va_pugixml_static STATIC IMPORTED)
set_target_properties(va_pugixml_static PROPERTIES IMPORTED_LOCATION ${VA_PUGIXML_ARCHIVE})
add_library(va_zlib_static STATIC IMPORTED)
set_target_properties(va_zlib_static PROPERTIES IMPORTED_LOCATION ${VA_ZLIB_ARCHIVE})

# Debian ships tinyexr's implementation in its header.
add_library(va_tinyexr_static STATIC ${CMAKE_CURRENT_LIST_DIR}/TinyExrImplementation.cpp)
target_link_libraries(va_tinyexr_static PRIVATE va_zlib_static)
target_compile_options(va_tinyexr_static PRIVATE -w)
set_target_properties(va_tinyexr_static PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

set(va_linking_module "$<BOOL:$<TARGET_PROPERTY:VA_PLUGIN_MODULE>>")
foreach(library pugixml tinyexr zlib)
  add_library(va_${library} INTERFACE)
endforeach()
target_link_libraries(va_pugixml INTERFACE "$<IF:${va_linking_module},va_pugixml_static,pugixml::pugixml>")
target_link_libraries(va_tinyexr INTERFACE "$<IF:${va_linking_module},va_tinyexr_static,tinyexr::tinyexr>")
target_link_libraries(va_zlib INTERFACE "$<IF:${va_linking_module},va_zlib_static,ZLIB::ZLIB>")

# Link options of every binary of the bundle: the C++ runtime linked in.
# Each binary's exports list (va_link_exports) exports its own names only, so
# nothing of a static library is exported. Sanitizer builds keep the shared
# C++ runtime, which the sanitizers' own runtimes expect.
# Binaries of the bundle link va_bundle_runtime as well: with the C++ runtime
# linked in, what keeps the oldest glibc they load with where the system's
# shared C++ runtime would have it (BundleGlibcFloor.c).
set(VA_BUNDLE_LINK_OPTIONS "")
add_library(va_bundle_runtime INTERFACE)
if(NOT VA_SANITIZE)
  list(APPEND VA_BUNDLE_LINK_OPTIONS -static-libstdc++ -static-libgcc)
  # A source of each binary itself, so that its definition is there before
  # the linker reaches the C++ runtime's reference.
  target_sources(va_bundle_runtime INTERFACE ${CMAKE_CURRENT_LIST_DIR}/BundleGlibcFloor.c)
endif()

# va_link_exports(<target> <exports list>): <target> exports only what the
# list lets out. The list is a linker script whose VERSION command holds the
# binary's version script; the link reads it as one of its input files, and a
# change of it links again. As an input file its path is escaped as every
# file of the link is, whatever the folder is called, while CMake escapes a
# '$' of the folder's name wrongly in the value of an option
# (-Wl,--version-script=<path>), with either generator.
function(va_link_exports target list)
  target_link_libraries(${target} PRIVATE ${list})
endfunction()

# The oldest glibc that the bundle loads with, read from the versions of the
# symbols it takes from glibc (the README names it).
set(VA_OLDEST_GLIBC 2.35)

# The command that fails unless every binary of the shipped bundle needs only
# glibc (VA_OLDEST_GLIBC or older) and exports only its own names: the target
# check_bundle_linkage runs it in every flavour, the test bundle_linkage in
# plain builds.
set(VA_BUNDLE_LINKAGE_CHECK
    ${CMAKE_COMMAND} -DBUNDLE=${CMAKE_BINARY_DIR}/velkon_ash.ofx.bundle -DREADELF=${CMAKE_READELF}
    -DNM=${CMAKE_NM} -DOLDEST_GLIBC=${VA_OLDEST_GLIBC} -P ${CMAKE_CURRENT_LIST_DIR}/CheckBundleLinkage.cmake)
