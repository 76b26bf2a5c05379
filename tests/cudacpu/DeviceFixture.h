// Shared fixture and helpers of the device runtime tests.
#pragma once

#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <vector>

#include "DeviceLaunch.h"
#include "cudacpu_testing.h"

// Every test starts on a reset device and must release everything it made.
class DeviceTest : public ::testing::Test {
  protected:
    void SetUp() override { cudacpu::testing::resetDevice(); }
    void TearDown() override {
        EXPECT_EQ(cudacpu::testing::liveObjectsTotal(), 0u) << "device objects left alive";
        cudacpu::testing::resetDevice();
    }
};

inline bool sameFloat4(const float4& a, const float4& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// Pixel (x, y) of the test images: distinct in every channel.
inline float4 pattern(int x, int y) {
    return make_float4(float(x), float(y), float(x * 10 + y), 1.0f + float(x + y) / 8.0f);
}

inline std::vector<float4> patternImage(int width, int height) {
    std::vector<float4> pixels(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels[size_t(y) * width + x] = pattern(x, y);
    return pixels;
}

// A float4 array holding `pixels`, with the surface flag.
inline cudaArray_t makeArray(int width, int height, const std::vector<float4>& pixels) {
    cudaChannelFormatDesc desc = cudaCreateChannelDesc<float4>();
    cudaArray_t array = nullptr;
    EXPECT_EQ(cudaMallocArray(&array, &desc, width, height, cudaArraySurfaceLoadStore), cudaSuccess);
    if (!pixels.empty()) {
        EXPECT_EQ(cudaMemcpy2DToArray(array, 0, 0, pixels.data(), width * sizeof(float4),
                                      width * sizeof(float4), height, cudaMemcpyHostToDevice),
                  cudaSuccess);
    }
    return array;
}

inline std::vector<float4> readArray(cudaArray_t array, int width, int height) {
    std::vector<float4> pixels(size_t(width) * height);
    EXPECT_EQ(cudaMemcpy2DFromArray(pixels.data(), width * sizeof(float4), array, 0, 0,
                                    width * sizeof(float4), height, cudaMemcpyDeviceToHost),
              cudaSuccess);
    return pixels;
}

inline cudaTextureDesc textureDesc(cudaTextureAddressMode mode, cudaTextureFilterMode filter,
                                   bool normalized) {
    cudaTextureDesc desc{};
    desc.addressMode[0] = desc.addressMode[1] = mode;
    desc.filterMode = filter;
    desc.readMode = cudaReadModeElementType;
    desc.normalizedCoords = normalized ? 1 : 0;
    return desc;
}

inline cudaResourceDesc arrayResource(cudaArray_t array) {
    cudaResourceDesc res{};
    res.resType = cudaResourceTypeArray;
    res.res.array.array = array;
    return res;
}

// Samples texture `tex` at each coordinate inside a kernel, one thread per
// coordinate, and returns the samples. The copy back to the host waits for the
// kernel and returns `copyResult` (an execution fault of the kernel).
std::vector<float4> sampleTexture(cudaTextureObject_t tex, const std::vector<float2>& coords,
                                  cudaError_t copyResult = cudaSuccess);
// Writes `value` at byte column x, row y of a surface from a one-thread kernel.
cudaError_t writeSurface(cudaSurfaceObject_t surf, int x, int y, float4 value, cudaSurfaceBoundaryMode mode);
// Multiplies every pixel of a width x height float4 surface by `gain`, in place.
cudaError_t scaleSurfaceInPlace(cudaSurfaceObject_t surf, int width, int height, float gain);
