#include "CopyTextureKernel.h"

#include "DeviceLaunch.h"

namespace {

__constant__ float kChannelWeights[4] = {1.0f, 1.0f, 1.0f, 1.0f};

__global__ void copyTextureKernel(cudaTextureObject_t source, cudaSurfaceObject_t target, int width,
                                  int height, float gain) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height) return;
    const float u = (x + 0.5f) / width;
    const float v = (y + 0.5f) / height;
    const float4 c = tex2D<float4>(source, u, v);
    const float4 out = make_float4(c.x * gain * kChannelWeights[0], c.y * gain * kChannelWeights[1],
                                   c.z * gain * kChannelWeights[2], c.w * gain * kChannelWeights[3]);
    surf2Dwrite(out, target, x * int(sizeof(float4)), y);
}

}  // namespace

cudaError_t launchCopyTextureGrid(cudaTextureObject_t source, cudaSurfaceObject_t target, int width,
                                  int height, float gain, dim3 grid, dim3 block, cudaStream_t stream) {
    return va::launchKernel<copyTextureKernel>(grid, block, 0, stream, source, target, width, height, gain);
}

cudaError_t launchCopyTexture(cudaTextureObject_t source, cudaSurfaceObject_t target, int width, int height,
                              float gain, cudaStream_t stream) {
    const dim3 block(16, 16, 1);
    const dim3 grid((width + 15) / 16, (height + 15) / 16, 1);
    return launchCopyTextureGrid(source, target, width, height, gain, grid, block, stream);
}
