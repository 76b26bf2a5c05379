#pragma once

// Device-side helpers of the instance's texture and buffer tests: images in
// each memory kind, and reading textures and buffers back.

#include <cuda_runtime.h>

#include <cstring>
#include <vector>

#include "CopyTextureKernel.h"
#include "cuda/DeviceObjects.h"

namespace devicetest {

enum class MemoryKind { Device, Host, Managed, Unregistered };

inline const char* nameOf(MemoryKind kind) {
    switch (kind) {
        case MemoryKind::Device:
            return "device";
        case MemoryKind::Host:
            return "host";
        case MemoryKind::Managed:
            return "managed";
        case MemoryKind::Unregistered:
            return "unregistered";
    }
    return "";
}

// A float RGBA image of width x height in one memory kind, rows of rowBytes
// (a multiple of 32 so that device memory can be viewed as a pitch-2D
// texture); pixel (x, y) channel c holds base + (y * width + x) * 4 + c.
class Image {
  public:
    Image(MemoryKind kind, int width, int height, float base) : kind(kind), width(width), height(height) {
        rowBytes = (width * 16 + 31) / 32 * 32;
        const size_t bytes = static_cast<size_t>(rowBytes) * height;
        switch (kind) {
            case MemoryKind::Device:
                cudaMalloc(&pixels, bytes);
                break;
            case MemoryKind::Managed:
                cudaMallocManaged(&pixels, bytes);
                break;
            case MemoryKind::Host:
            case MemoryKind::Unregistered:
                hostStore.assign(bytes / sizeof(float), 0.0f);
                pixels = hostStore.data();
                if (kind == MemoryKind::Host) cudaHostRegister(pixels, bytes, cudaHostRegisterDefault);
                break;
        }
        fill(base);
    }
    ~Image() {
        if (kind == MemoryKind::Device || kind == MemoryKind::Managed) cudaFree(pixels);
        if (kind == MemoryKind::Host) cudaHostUnregister(pixels);
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    void fill(float base) {
        std::vector<float> staged(static_cast<size_t>(rowBytes / 4) * height, 0.0f);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width * 4; ++x)
                staged[static_cast<size_t>(y) * (rowBytes / 4) + x] =
                    base + static_cast<float>(y * width * 4 + x);
        if (kind == MemoryKind::Device)
            cudaMemcpy2DAsync(pixels, rowBytes, staged.data(), rowBytes, rowBytes, height,
                              cudaMemcpyHostToDevice);
        else
            std::memcpy(pixels, staged.data(), staged.size() * sizeof(float));
        cudaStreamSynchronize(nullptr);
    }
    static float expected(float base, int width, int x, int y, int c) {
        return base + static_cast<float>((y * width + x) * 4 + c);
    }

    float* data() const { return static_cast<float*>(pixels); }

    MemoryKind kind;
    int width;
    int height;
    int rowBytes = 0;

  private:
    void* pixels = nullptr;
    std::vector<float> hostStore;
};

// Samples a texture at every pixel centre of a width x height image through
// the sample kernel on the stream, and returns the pixels (RGBA, rows packed).
inline std::vector<float> sample(cudaTextureObject_t texture, int width, int height,
                                 cudaStream_t stream = nullptr) {
    CudaArray target;
    allocateArray(target, cudaCreateChannelDesc<float4>(), width, height, cudaArraySurfaceLoadStore);
    cudaResourceDesc resource{};
    resource.resType = cudaResourceTypeArray;
    resource.res.array.array = target.get();
    SurfaceObject surface;
    createSurfaceObject(surface, resource);
    std::vector<float> pixels(static_cast<size_t>(width) * height * 4, -1.0f);
    if (launchCopyTexture(texture, surface.get(), width, height, 1.0f, stream) != cudaSuccess) return pixels;
    if (cudaStreamSynchronize(stream) != cudaSuccess) return pixels;
    cudaMemcpy2DFromArray(pixels.data(), width * 16, target.get(), 0, 0, width * 16, height,
                          cudaMemcpyDeviceToHost);
    return pixels;
}

// Reads rows of rowBytes of device memory back into packed float RGBA.
inline std::vector<float> readBack(const void* buffer, size_t pitch, int width, int height) {
    std::vector<float> pixels(static_cast<size_t>(width) * height * 4, -1.0f);
    cudaMemcpy2DAsync(pixels.data(), width * 16, buffer, pitch, width * 16, height, cudaMemcpyDeviceToHost);
    cudaStreamSynchronize(nullptr);
    return pixels;
}

}  // namespace devicetest
