# va_target_device_sources(<target> <files.cu>...)
#
# Adds kernel sources to a target. With VA_DEVICE_RUNTIME "cuda" nvcc compiles
# them for sm_75 with PTX (compute capability 5.2 no longer builds with
# CUDA 13); with "cpu" the C++ compiler compiles them as C++ against the CPU
# device runtime. Either way the target links va_device_runtime, which
# supplies <cuda_runtime.h> and DeviceLaunch.h.
function(va_target_device_sources target)
  set(files ${ARGN})
  target_sources(${target} PRIVATE ${files})
  target_link_libraries(${target} PRIVATE va_device_runtime)
  if(VA_DEVICE_RUNTIME STREQUAL "cuda")
    set_source_files_properties(${files} TARGET_DIRECTORY ${target} PROPERTIES LANGUAGE CUDA)
    set_target_properties(${target} PROPERTIES
      CUDA_ARCHITECTURES 75
      CUDA_STANDARD 17
      CUDA_STANDARD_REQUIRED ON
      CUDA_SEPARABLE_COMPILATION OFF)
    # Directory-wide options written for GCC (-Werror=format...) are not nvcc
    # options: keep them for the target's C and C++ sources only, and hand
    # nvcc's host compiler the warnings.
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(options)
      set(host_only "")
      foreach(option IN LISTS options)
        list(APPEND host_only "$<$<NOT:$<COMPILE_LANGUAGE:CUDA>>:${option}>")
      endforeach()
      set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${host_only}")
    endif()
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-Wall,-Wextra>)
  else()
    # CMake passes "-x c++" for a .cu file whose language is CXX. A target's
    # kernel sources compile as one translation unit, so that a launch sees the
    # body of a kernel defined in a sibling source and runs it inline (see
    # cudacpu/Launch.h): their file-local names must not clash.
    set_source_files_properties(${files} TARGET_DIRECTORY ${target} PROPERTIES LANGUAGE CXX
      UNITY_GROUP va_device_sources)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  endif()
endfunction()
