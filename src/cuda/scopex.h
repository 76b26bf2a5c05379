#pragma once

// The effect kernel of the shipped definition: for every output pixel it
// writes one of its inputs' colour, alpha or luma, or a constant colour, so
// that a host's treatment of alpha and premultiplication can be read off.

#include <cuda_runtime.h>

#include "DeviceLaunch.h"
#include "cuda/KernelParams.h"

// The modes of the definition's "mode" parameter (its option index).
enum ScopexMode : int {
    SCOPEX_PROBE_INPUT1_RGB = 0,
    SCOPEX_PROBE_INPUT2_RGB = 1,
    SCOPEX_INJECT_CONSTANT = 2,
    SCOPEX_PROBE_INPUT1_ALPHA = 3,
    SCOPEX_PROBE_INPUT2_ALPHA = 4,
    SCOPEX_PROBE_INPUT2_LUMA = 5,
};

// One thread per output pixel (x, y) in pixels, y as the texture rows run.
// Samples sources 0 and 1 at the pixel centre in normalised coordinates; a
// source without a texture reads (0, 0, 0, 0). The mode is intParams[0] (an
// unknown mode injects), the inject colour floatParams[0..3]. The working
// image is not read. The records are read in place (va::KernelArg).
__global__ void scopexKernel(va::KernelArg<SystemParameters> systemParams,
                             va::KernelArg<PipelineParameters> pipelineParams,
                             cudaTextureObject_t workingImage, va::KernelArg<SourceConnections> sources,
                             cudaSurfaceObject_t output, va::KernelArg<AnimatedParameters> params,
                             va::KernelArg<BundledResources> resources, va::KernelArg<DeviceBuffers> buffers);
