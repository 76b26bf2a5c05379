# Lays a MODULE library out as an OFX bundle:
#   ${CMAKE_BINARY_DIR}/<bundle>.ofx.bundle/Contents/Linux-x86-64/<bundle>.ofx
# va_add_ofx_bundle(<module target> <bundle name> [RESOURCES_DIR <dir>] [NO_INSTALL])
# - the binary has no "lib" prefix, the suffix .ofx and the RPATH $ORIGIN, as
#   DT_RPATH, which the loader searches before LD_LIBRARY_PATH: the shared
#   device runtime copied next to it is the one found wherever the bundle
#   lies, whatever a host's environment names; every reference binds at load
#   (-z now), so a bundle that cannot bind is refused at once rather than
#   ended in the middle of a render; and the binary stays mapped once loaded
#   (-z nodelete): a host may unload the plug-in and close the binary while a
#   thread of the plug-in still waits in its code (a URL opener's reaper),
#   and loading it again then finds it as it was (the process-lifetime
#   factory and definitions, the support library's state) instead of
#   initialising another copy;
# - when the CPU device runtime (target cudacpu, a shared library) exists and the
#   module links it, it is copied into the same folder after every build, and
#   copies of other builds of it are removed from there;
# - RESOURCES_DIR, when given, is copied to Contents/Resources/;
# - install() puts the whole bundle under /usr/OFX/Plugins (not with NO_INSTALL,
#   which bundles made only for tests use).
function(va_add_ofx_bundle target bundle)
  cmake_parse_arguments(ARG "NO_INSTALL" "RESOURCES_DIR" "" ${ARGN})
  set(bundle_dir "${CMAKE_BINARY_DIR}/${bundle}.ofx.bundle")
  set(binary_dir "${bundle_dir}/Contents/Linux-x86-64")
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ".ofx"
    OUTPUT_NAME "${bundle}"
    LIBRARY_OUTPUT_DIRECTORY "${binary_dir}"
    BUILD_RPATH "$ORIGIN"
    INSTALL_RPATH "$ORIGIN"
    BUILD_WITH_INSTALL_RPATH ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE -Wl,--disable-new-dtags -Wl,-z,now -Wl,-z,nodelete)
  if(TARGET cudacpu)
    get_target_property(cudacpu_type cudacpu TYPE)
    if(cudacpu_type STREQUAL "SHARED_LIBRARY")
      # Copy only when the module really links the runtime (directly or through
      # the va_device_runtime interface target).
      set(links_runtime "$<OR:$<IN_LIST:cudacpu,$<TARGET_PROPERTY:${target},LINK_LIBRARIES>>,$<IN_LIST:va_device_runtime,$<TARGET_PROPERTY:${target},LINK_LIBRARIES>>>")
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "$<IF:${links_runtime},${CMAKE_COMMAND};-DRUNTIME=$<TARGET_SONAME_FILE:cudacpu>;-DFOLDER=${binary_dir};-P;${PROJECT_SOURCE_DIR}/cmake/CopyDeviceRuntime.cmake,${CMAKE_COMMAND};-E;true>"
        COMMAND_EXPAND_LISTS
        VERBATIM)
    endif()
  endif()
  if(ARG_RESOURCES_DIR)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_directory "${ARG_RESOURCES_DIR}" "${bundle_dir}/Contents/Resources"
      VERBATIM)
  endif()
  if(NOT ARG_NO_INSTALL)
    install(DIRECTORY "${bundle_dir}" DESTINATION /usr/OFX/Plugins USE_SOURCE_PERMISSIONS)
  endif()
endfunction()
