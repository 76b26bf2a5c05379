#pragma once

// "probe", a kernel of the tests whose output pixels record how it was fed,
// so that a render end to end can be checked pixel by pixel. It is
// registered only in the tests' kernel table (ProbeKernelTable.cpp), which
// the pipeline test program and the probe test bundle link in place of the
// shipped one.
//
// The definitions that run it have one input, so its sources sit at: the
// input at 0, "effectOutput" at 1, the output of process p at 2 + p, then
// the accumulation buffers. Its working image follows the shipped pass
// function's rule with that one input: the ping-pong texture after a run's
// first pass; else the process's own output of its previous execution
// (process execution >= 1), "effectOutput" (a later pipeline execution of
// process 0), the previous process's output (process >= 1), or the input.
//
// At every pixel (x, y), sampled at the pixel centre:
//   r = the working image's red + 1 (1 without a working image), so that a
//       chain of runs counts up from the input;
//   g = the red of source slot intParams[0] (the definition's first int
//       parameter); 0 without such a parameter, for a slot outside the record
//       or one without a texture;
//   b = accumulationValid + 2 x strobeState;
//   a = the float element y x width + x of the first device buffer when there
//       is one (-1 beyond its end); else the red of the first bundled
//       resource; else 0.
// A count dispatch (dispatchCount > 0) runs thread i over element i: it
// writes dispatchCount + i into element i of the first device buffer (when
// the buffer holds it) and, when i < width x height, pixel (i mod width,
// i div width) as above but with a = dispatchCount.

#include <cuda_runtime.h>

#include "cuda/KernelParams.h"

extern "C" cudaError_t call_probe_kernel_Pass(
    void* stream, const SystemParameters* systemParams, const PipelineParameters* pipelineParams,
    const SourceConnections* sources, const AnimatedParameters* animatedParams,
    const BundledResources* resources, const DeviceBuffers* deviceBuffers, const char* kernelName,
    cudaTextureObject_t inputTexture, cudaSurfaceObject_t outputSurface);
