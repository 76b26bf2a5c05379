// Sample device code: one kernel that samples a texture and writes a surface,
// the shape of the plug-in's effect kernels.
#pragma once

#include <cuda_runtime.h>

// Writes, for every pixel (x, y) of a width x height surface, the texture's
// sample at the pixel centre in normalised coordinates, ((x + 0.5) / width,
// (y + 0.5) / height), times `gain` and the channel weights of the kernel's
// constant table (1, 1, 1, 1). Blocks of 16 x 16 threads cover the image.
cudaError_t launchCopyTexture(cudaTextureObject_t source, cudaSurfaceObject_t target, int width, int height,
                              float gain, cudaStream_t stream);

// The same kernel with a caller-chosen geometry; threads outside the image do nothing.
cudaError_t launchCopyTextureGrid(cudaTextureObject_t source, cudaSurfaceObject_t target, int width,
                                  int height, float gain, dim3 grid, dim3 block, cudaStream_t stream);
