#pragma once

// The seam between the generic framework and the compiled kernels: a
// constant table from a kernel's name to its pass function. Constant, so any
// thread may read it without a lock.
//
// The table belongs to the plug-in module, beside its definition: the module
// registers the kernels its definition runs. The shipped bundle's table
// (src/ShippedKernels.cpp) holds the one row "scopex"; a module built for
// tests links a table of its own kernels instead (va_add_definition_library).

#include <cuda_runtime.h>

#include <string>

#include "cuda/KernelParams.h"

// A kernel's pass function, "call_" + kernel name + "_kernel_Pass", with C
// linkage: stream (null: the default stream), the six records, the kernel's
// file name, the ping-pong texture of the previous pass (0 for a run's first
// pass) and the surface this pass writes. Returns the launch's configuration
// error, or cudaSuccess once the launch is issued.
using KernelPassFunction = cudaError_t (*)(
    void* stream, const SystemParameters* systemParams, const PipelineParameters* pipelineParams,
    const SourceConnections* sources, const AnimatedParameters* animatedParams,
    const BundledResources* resources, const DeviceBuffers* deviceBuffers, const char* kernelName,
    cudaTextureObject_t inputTexture, cudaSurfaceObject_t outputSurface);

struct KernelRegistryEntry {
    const char* name;
    KernelPassFunction function;
};

// Defined by the module's kernel table.
extern const KernelRegistryEntry kernelRegistry[];
extern const int registrySize;
// The registry's names, in its order.
extern const char* const lookupNames[];

// The pass function of a kernel file: the name is cut before its first ".cu",
// then before the first ".metal" of what is left, and compared whole with the
// registry's names in table order. Null when none matches.
KernelPassFunction getKernelPassFunction(const std::string& kernelFile);

int getRegisteredEffectCount();
// The registered name at an index; "" outside 0 .. registrySize - 1.
std::string getEffectName(int index);
