// The one kernel launch helper of the project, for both device runtimes.
//
//   va::launchKernel<myKernel>(grid, block, sharedBytes, stream, args...)
//
// is the <<<grid, block, sharedBytes, stream>>> launch when nvcc compiles the
// caller, and a parallel loop over the grid's blocks on the CPU device
// runtime. Either way it returns the launch's error state as
// cudaPeekAtLastError reports it after the launch (configuration errors
// included), and leaves that error pending for cudaGetLastError. Execution
// errors appear at the next synchronisation. In the CUDA flavour, code that
// the host compiler compiles may include this header for the kernels'
// declarations, but cannot launch.
//
// Kernels declare the records they take (anything larger than a handle or a
// few scalars) as va::KernelArg<T>:
//
//   __global__ void myKernel(va::KernelArg<SystemParameters> system, cudaSurfaceObject_t out);
//
// Such a parameter is read only. With the CUDA runtime it is the value itself
// (const T): the launch copies the argument into parameter space, where every
// thread reads it, as for any by-value parameter. On the CPU device runtime
// it is a const T&: every thread refers to the launch's copy of the
// arguments, since a by-value parameter of C++ is copied into the frame of
// every call, once per thread, which for records of a kilobyte costs more
// than the kernel's own work. Either way the arguments are fixed per launch
// and the kernel cannot change them, so results are the same. The CPU build
// refuses a by-value kernel parameter of more than 64 bytes (cudacpu/Launch.h).
//
// Besides HostCudaInterop.h, this header is the only place where code chooses
// between the two runtimes.
#pragma once

#include <cuda_runtime.h>

#include <cstddef>
#include <utility>

#if defined(CUDACPU_RUNTIME)
#include "cudacpu/Launch.h"
#endif

namespace va {

#if defined(CUDACPU_RUNTIME)
template <class T>
using KernelArg = const T&;
#else
template <class T>
using KernelArg = const T;
#endif

template <auto Kernel, class... Args>
inline cudaError_t launchKernel(dim3 grid, dim3 block, size_t sharedBytes, cudaStream_t stream,
                                Args&&... args) {
#if defined(__CUDACC__)
    Kernel<<<grid, block, sharedBytes, stream>>>(std::forward<Args>(args)...);
#elif defined(CUDACPU_RUNTIME)
    cudacpu::launchKernel<Kernel>(grid, block, sharedBytes, stream, std::forward<Args>(args)...);
#else
    // Host code of the CUDA flavour sees kernel declarations, but only nvcc
    // can launch them.
    static_assert(sizeof...(Args) == size_t(-1), "launch kernels from device sources (.cu)");
#endif
    return cudaPeekAtLastError();
}

}  // namespace va
