// Small kernels of the device runtime tests.
#include "DeviceFixture.h"

namespace {

__global__ void sampleKernel(cudaTextureObject_t tex, const float2* coords, float4* out, int count) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= count) return;
    out[i] = tex2D<float4>(tex, coords[i].x, coords[i].y);
}

__global__ void writeKernel(cudaSurfaceObject_t surf, int x, int y, float4 value,
                            cudaSurfaceBoundaryMode mode) {
    surf2Dwrite(value, surf, x, y, mode);
}

}  // namespace

std::vector<float4> sampleTexture(cudaTextureObject_t tex, const std::vector<float2>& coords) {
    const int count = int(coords.size());
    std::vector<float4> samples(coords.size());
    float2* deviceCoords = nullptr;
    float4* deviceOut = nullptr;
    EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&deviceCoords), count * sizeof(float2)), cudaSuccess);
    EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&deviceOut), count * sizeof(float4)), cudaSuccess);
    EXPECT_EQ(cudaMemcpyAsync(deviceCoords, coords.data(), count * sizeof(float2), cudaMemcpyHostToDevice, 0),
              cudaSuccess);
    EXPECT_EQ(va::launchKernel<sampleKernel>(dim3((count + 63) / 64), dim3(64), 0, nullptr, tex, deviceCoords,
                                             deviceOut, count),
              cudaSuccess);
    EXPECT_EQ(cudaMemcpyAsync(samples.data(), deviceOut, count * sizeof(float4), cudaMemcpyDeviceToHost, 0),
              cudaSuccess);
    cudaFree(deviceCoords);
    cudaFree(deviceOut);
    return samples;
}

cudaError_t writeSurface(cudaSurfaceObject_t surf, int x, int y, float4 value, cudaSurfaceBoundaryMode mode) {
    return va::launchKernel<writeKernel>(dim3(1), dim3(1), 0, nullptr, surf, x, y, value, mode);
}
