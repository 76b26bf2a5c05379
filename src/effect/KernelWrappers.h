#pragma once

// What happens around every kernel pass: lookup of the pass function, the
// launch, the error checks and the stream synchronisation. Failures are only
// logged; the render goes on.

#include "cuda/KernelParams.h"
#include "definition/XMLEffectDefinition.h"
#include "effect/KernelRegistry.h"

// Finds the pass function of a kernel file; null when there is none.
using KernelPassLookup = KernelPassFunction (*)(const std::string& kernelFile);

// Runs one pass of the kernel `kernelFile` on `stream` (a cudaStream_t; null:
// the default stream) and returns once the stream has finished it, so the
// records need to outlive the call only. inputTexture is the previous pass's
// ping-pong texture (null for a run's first pass), outputSurface the surface
// this pass writes. An unknown kernel skips the pass (the surface keeps what
// it held); a launch or execution error is logged. Never throws. Render
// thread. True when the pass ran: its function was found and its launch and
// execution succeeded. The pass function is found through `lookup`: the kernel registry,
// unless a test runs kernels of its own.
bool RunGenericCudaKernelPass(void* stream, const SystemParameters& systemParams,
                              const PipelineParameters& pipelineParams, const SourceConnections& sources,
                              const AnimatedParameters& animatedParams, const BundledResources& resources,
                              const DeviceBuffers& deviceBuffers, const XMLEffectDefinition& definition,
                              const char* kernelFile, void* inputTexture, void* outputSurface,
                              KernelPassLookup lookup = getKernelPassFunction);

// Legacy single-pass entry points, used by no render. No kernel registers a
// single-pass function, so getKernelFunction always returns null and
// RunGenericCudaKernel only logs that it found none; RunGenericMetalKernel
// does nothing.
using KernelFunction = void (*)(void* stream, const SystemParameters* systemParams,
                                const PipelineParameters* pipelineParams, const SourceConnections* sources,
                                const AnimatedParameters* animatedParams, float* output);
KernelFunction getKernelFunction(const std::string& effectName);
void RunGenericCudaKernel(void* stream, const SystemParameters& systemParams,
                          const PipelineParameters& pipelineParams, const SourceConnections& sources,
                          const AnimatedParameters& animatedParams, const XMLEffectDefinition& definition,
                          float* output);
void RunGenericMetalKernel(void* commandQueue, const SystemParameters& systemParams,
                           const PipelineParameters& pipelineParams, const SourceConnections& sources,
                           const AnimatedParameters& animatedParams, const XMLEffectDefinition& definition,
                           float* output);
