# Lays a MODULE library out as an OFX bundle:
#   ${CMAKE_BINARY_DIR}/<bundle>.ofx.bundle/Contents/Linux-x86-64/<bundle>.ofx
# va_add_ofx_bundle(<module target> <bundle name> [RESOURCES_DIR <dir>] [NO_INSTALL])
# called once the module's libraries are linked:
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
# - RESOURCES_DIR, when given, is mirrored in Contents/Resources/ by every
#   build after a file under it was added, changed or removed, placeholder
#   files (.gitkeep) left out, whatever the files' names;
# - install() puts the bundle under <prefix>/OFX/Plugins (not with NO_INSTALL,
#   which bundles made only for tests use): the binaries as targets, so that
#   `cmake --install --strip` strips them (with the permissions they are
#   built with), and without the device runtimes of other builds that an
#   earlier install left there.

# OFX hosts look for bundles in /usr/OFX/Plugins: unless the user gives a
# prefix, the install goes there.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix: bundles go to <prefix>/OFX/Plugins" FORCE)
endif()

function(va_add_ofx_bundle target bundle)
  cmake_parse_arguments(ARG "NO_INSTALL" "RESOURCES_DIR" "" ${ARGN})
  set(scripts ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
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

  # The CPU device runtime, when the module links it (directly or through the
  # va_device_runtime interface target).
  set(runtime "")
  if(TARGET cudacpu)
    get_target_property(cudacpu_type cudacpu TYPE)
    get_target_property(linked ${target} LINK_LIBRARIES)
    if(cudacpu_type STREQUAL "SHARED_LIBRARY" AND ("cudacpu" IN_LIST linked OR "va_device_runtime" IN_LIST linked))
      set(runtime cudacpu)
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DRUNTIME=$<TARGET_SONAME_FILE:cudacpu> -DFOLDER=${binary_dir}
                -P ${scripts}/CopyDeviceRuntime.cmake
        VERBATIM)
    endif()
  endif()

  if(ARG_RESOURCES_DIR)
    # Checked at every build rather than through a list of the folder's files,
    # which would split a name holding ';': the folder is copied again when
    # anything under it was added, changed or removed.
    add_custom_target(${target}_resources ALL
      COMMAND ${CMAKE_COMMAND} -DSOURCE=${ARG_RESOURCES_DIR} -DFOLDER=${bundle_dir}/Contents/Resources
              -DSIGNATURE=${CMAKE_CURRENT_BINARY_DIR}/${bundle}_resources.listing
              -P ${scripts}/CopyBundleResources.cmake
      COMMENT "Checking the resources of ${bundle}.ofx.bundle"
      VERBATIM)
    add_dependencies(${target} ${target}_resources)
  endif()

  if(NOT ARG_NO_INSTALL)
    set(destination "OFX/Plugins/${bundle}.ofx.bundle/Contents")
    if(ARG_RESOURCES_DIR)
      install(DIRECTORY "${bundle_dir}/Contents/Resources" DESTINATION "${destination}" USE_SOURCE_PERMISSIONS)
    endif()
    set(kept_runtime "")
    if(runtime)
      set(kept_runtime "$<TARGET_FILE_NAME:${runtime}>")
    endif()
    # CMAKE_INSTALL_PREFIX and DESTDIR are the install's own, read when it runs.
    install(CODE "include(\"${scripts}/DeviceRuntimeCopies.cmake\")
va_remove_other_device_runtimes(\"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/Linux-x86-64\" \"${kept_runtime}\")")
    install(TARGETS ${target} ${runtime} LIBRARY DESTINATION "${destination}/Linux-x86-64"
            PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endfunction()
