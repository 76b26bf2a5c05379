// Function and variable space qualifiers of device code, for the CPU build.
//
// On the CPU, kernels and device functions are ordinary C++: the qualifiers
// vanish, except that forced inlining keeps its meaning. A device function
// defined in a header must be inline (or __forceinline__), as in any C++ header.
#pragma once

#define __global__
#define __device__
#define __host__
#define __constant__
#define __forceinline__ inline __attribute__((always_inline))
#define __launch_bounds__(...)
// A kernel parameter that the GPU reads in place from parameter space instead
// of copying it to each thread's stack; on the CPU every thread reads the
// launch's copy anyway.
#define __grid_constant__
