// The one kernel launch helper of the project, for both device runtimes.
//
//   va::launchKernel<myKernel>(grid, block, sharedBytes, stream, args...)
//
// is the <<<grid, block, sharedBytes, stream>>> launch when nvcc compiles the
// caller, and a parallel loop over the grid's blocks on the CPU device runtime
// otherwise. Either way it returns the launch's error state as
// cudaPeekAtLastError reports it after the launch (configuration errors
// included), and leaves that error pending for cudaGetLastError. Execution
// errors appear at the next synchronisation.
//
// This header is the only place where code chooses between the two runtimes.
#pragma once

#include <cuda_runtime.h>

#include <cstddef>
#include <utility>

#if !defined(__CUDACC__)
#include "cudacpu/Launch.h"
#endif

namespace va {

template <auto Kernel, class... Args>
inline cudaError_t launchKernel(dim3 grid, dim3 block, size_t sharedBytes, cudaStream_t stream,
                                Args&&... args) {
#if defined(__CUDACC__)
    Kernel<<<grid, block, sharedBytes, stream>>>(std::forward<Args>(args)...);
#else
    cudacpu::launchKernel<Kernel>(grid, block, sharedBytes, stream, std::forward<Args>(args)...);
#endif
    return cudaPeekAtLastError();
}

}  // namespace va
