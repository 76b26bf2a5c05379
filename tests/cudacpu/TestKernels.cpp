// Small kernels of the device runtime tests.
#include "DeviceFixture.h"

namespace {

// One thread takes one coordinate, numbered across the blocks of a 1-D launch, so out[i] belongs
// to coords[i] and no two threads write the same element.
__global__ void sampleKernel(cudaTextureObject_t tex, const float2* coords, float4* out, int count) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    // The launch rounds up to whole blocks of 64 threads, so the last block can reach past the
    // arrays: with count 65, two blocks give 128 threads and 63 of them leave here.
    if (i >= count) return;
    out[i] = tex2D<float4>(tex, coords[i].x, coords[i].y);
}

__global__ void writeKernel(cudaSurfaceObject_t surf, int x, int y, float4 value,
                            cudaSurfaceBoundaryMode mode) {
    // Surface x is a byte offset and passes through unscaled, so a caller gives 16 * column for a
    // float4 pixel; scaleInPlaceKernel does that scaling itself.
    surf2Dwrite(value, surf, x, y, mode);
}

// Scales every pixel of a surface in place, as the final-processing kernel
// reads and rewrites the output image.
__global__ void scaleInPlaceKernel(cudaSurfaceObject_t surf, int width, int height, float gain) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x;
    const int y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= width || y >= height) return;
    float4 p = surf2Dread<float4>(surf, x * int(sizeof(float4)), y);
    p = make_float4(p.x * gain, p.y * gain, p.z * gain, p.w * gain);
    surf2Dwrite(p, surf, x * int(sizeof(float4)), y);
}

}  // namespace

// Rounds up to whole 8 x 8 blocks, so a width of 9 gives 2 blocks and the kernel drops the surplus
// threads.
cudaError_t scaleSurfaceInPlace(cudaSurfaceObject_t surf, int width, int height, float gain) {
    return va::launchKernel<scaleInPlaceKernel>(dim3((width + 7) / 8, (height + 7) / 8), dim3(8, 8), 0,
                                                nullptr, surf, width, height, gain);
}

// `copyResult` is what the copy back is expected to return: a fault inside the kernel shows there,
// while the launch before it still has to succeed.
std::vector<float4> sampleTexture(cudaTextureObject_t tex, const std::vector<float2>& coords,
                                  cudaError_t copyResult) {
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
              copyResult);
    cudaFree(deviceCoords);
    cudaFree(deviceOut);
    return samples;
}

cudaError_t writeSurface(cudaSurfaceObject_t surf, int x, int y, float4 value, cudaSurfaceBoundaryMode mode) {
    return va::launchKernel<writeKernel>(dim3(1), dim3(1), 0, nullptr, surf, x, y, value, mode);
}
