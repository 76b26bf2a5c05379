#pragma once

// The final-processing kernel, run over the whole output after an effect's
// passes: it draws the audio monitor panel over the image when the monitor
// is shown, blends the result with the unprocessed source by the global
// blend, and draws the analysis banner while the audio tool runs.

#include <cuda_runtime.h>

#include "DeviceLaunch.h"
#include "common/AudioVisualizerData.h"
#include "cuda/KernelParams.h"

// One thread per pixel (x, y) of a params.width x params.height image; threads
// outside it do nothing. ioSurface is a float4 RGBA array holding the output,
// read and written in place; sourceSurface holds the unprocessed source image,
// or is 0 when no blend is wanted. Of params the kernel reads width, height
// and globalBlend. Both surfaces must cover params.width x params.height.
// The records are read in place (va::KernelArg); on a GPU the monitor record
// is a grid constant, read from parameter space: copying its 636 bytes to
// every thread's stack would cost a frame's worth of local stores many times
// over. It stays a parameter, not a __constant__ copy, which concurrent
// instances would overwrite.
// Launch it through va::launchKernel from device sources (.cu) only.
__global__ void applyFinalProcessingKernel(cudaSurfaceObject_t ioSurface, cudaSurfaceObject_t sourceSurface,
                                           va::KernelArg<SystemParameters> params,
                                           va::KernelArg<AudioVisualizerData> __grid_constant__ monitor);

// Launches the kernel on the default stream with 16 x 16 blocks over
// width x height; a null monitor record is sent as an all-zero record.
// Returns the launch's error state as va::launchKernel does; without system
// parameters, or for a width or height below 1, it launches nothing and
// returns cudaErrorInvalidValue. Execution errors appear at the next
// synchronisation.
cudaError_t launchFinalProcessing(cudaSurfaceObject_t ioSurface, cudaSurfaceObject_t sourceSurface,
                                  const SystemParameters* params, const AudioVisualizerData* monitor,
                                  int width, int height);
