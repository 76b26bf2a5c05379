// Whether the plug-in can render from a host's CUDA images and stream, for
// both device runtimes.
//
// The CUDA flavour can: a host's device pointers and streams belong to the
// same GPU runtime. The CPU flavour renders from host memory; a real host's
// device pointers and streams belong to its GPU, which the CPU device runtime
// cannot read, so it can only where the host makes them with that runtime
// itself, as the project's headless host does (a testing switch that no real
// host can reach, see cudacpu_testing.h).
//
// Besides DeviceLaunch.h, this header is the only place where code chooses
// between the two runtimes.
#pragma once

#include <cuda_runtime.h>

namespace va {

inline bool canUseHostCuda() {
#if defined(CUDACPU_RUNTIME)
    return cudacpuHostSharesRuntime() != 0;
#else
    return true;
#endif
}

}  // namespace va
