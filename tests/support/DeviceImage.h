#pragma once

// Float RGBA images in device memory for kernel tests: a float4 array with a
// texture as the effect instance makes its input textures (normalised
// coordinates, linear filtering, clamped edges) and a surface to write it.

#include <gtest/gtest.h>

#include <cuda_runtime.h>

#include <cstddef>
#include <vector>

// A resource description naming array.
inline cudaResourceDesc arrayResource(cudaArray_t array) {
    cudaResourceDesc resource{};
    resource.resType = cudaResourceTypeArray;
    resource.res.array.array = array;
    return resource;
}

// The sampling of the instance's input textures: normalised coordinates,
// linear filtering, clamped edges, texels read as stored.
inline cudaTextureDesc linearClamp() {
    cudaTextureDesc sampling{};
    sampling.addressMode[0] = sampling.addressMode[1] = cudaAddressModeClamp;
    sampling.filterMode = cudaFilterModeLinear;
    sampling.readMode = cudaReadModeElementType;
    sampling.normalizedCoords = 1;
    return sampling;
}

class DeviceImage {
  public:
    // pixels: row after row, width * height of them; empty leaves the array as allocated.
    DeviceImage(int width, int height, const std::vector<float4>& pixels = {})
        : width(width), height(height) {
        const cudaChannelFormatDesc format = cudaCreateChannelDesc<float4>();
        EXPECT_EQ(cudaMallocArray(&array, &format, width, height, cudaArraySurfaceLoadStore), cudaSuccess);
        if (!pixels.empty()) {
            EXPECT_EQ(pixels.size(), std::size_t(width) * height);
            EXPECT_EQ(cudaMemcpy2DToArray(array, 0, 0, pixels.data(), width * sizeof(float4),
                                          width * sizeof(float4), height, cudaMemcpyHostToDevice),
                      cudaSuccess);
        }
        const cudaResourceDesc resource = arrayResource(array);
        const cudaTextureDesc sampling = linearClamp();
        EXPECT_EQ(cudaCreateTextureObject(&texture, &resource, &sampling, nullptr), cudaSuccess);
        EXPECT_EQ(cudaCreateSurfaceObject(&surface, &resource), cudaSuccess);
    }
    ~DeviceImage() {
        cudaDestroySurfaceObject(surface);
        cudaDestroyTextureObject(texture);
        cudaFreeArray(array);
    }
    DeviceImage(const DeviceImage&) = delete;
    DeviceImage& operator=(const DeviceImage&) = delete;

    std::vector<float4> read() const {
        std::vector<float4> pixels(std::size_t(width) * height);
        EXPECT_EQ(cudaMemcpy2DFromArray(pixels.data(), width * sizeof(float4), array, 0, 0,
                                        width * sizeof(float4), height, cudaMemcpyDeviceToHost),
                  cudaSuccess);
        return pixels;
    }

    // The texture and surface as the records and launchers carry them.
    void* textureHandle() const { return reinterpret_cast<void*>(texture); }
    void* surfaceHandle() const { return reinterpret_cast<void*>(surface); }

    const int width;
    const int height;
    cudaArray_t array = nullptr;
    cudaTextureObject_t texture = 0;
    cudaSurfaceObject_t surface = 0;
};

inline std::vector<float4> uniformPixels(int width, int height, float4 value) {
    return std::vector<float4>(std::size_t(width) * height, value);
}
