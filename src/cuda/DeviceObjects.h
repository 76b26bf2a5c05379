#pragma once

// Owners of device objects: one small move-only type per kind (device
// buffer, CUDA array, texture object, surface object, stream, event). Each
// releases its object exactly once, when it is reset, reassigned or
// destroyed; a failed release is logged at ERROR as "<call> failed: <error
// text>" through logReleaseFailure and then forgotten, since nothing can be
// done about it. Members that hold owners are released in reverse order of
// declaration, so a class declares the memory before the views over it.
//
// The create functions release what the owner held before they create, and
// leave the owner empty when the creation fails; they return the runtime's
// result and log nothing, so that each caller writes its own failure line.

#include <cuda_runtime.h>

#include <cstddef>
#include <utility>

// Logs "<call> failed: <the runtime's text for error>" at ERROR unless error
// is cudaSuccess, and takes the error off the calling thread's last error.
void logReleaseFailure(const char* call, cudaError_t error);

namespace deviceobjects {

struct BufferKind {
    using Handle = void*;
    static void release(Handle handle) { logReleaseFailure("cudaFree", cudaFree(handle)); }
};

struct ArrayKind {
    using Handle = cudaArray_t;
    static void release(Handle handle) { logReleaseFailure("cudaFreeArray", cudaFreeArray(handle)); }
};

struct TextureKind {
    using Handle = cudaTextureObject_t;
    static void release(Handle handle) {
        logReleaseFailure("cudaDestroyTextureObject", cudaDestroyTextureObject(handle));
    }
};

struct SurfaceKind {
    using Handle = cudaSurfaceObject_t;
    static void release(Handle handle) {
        logReleaseFailure("cudaDestroySurfaceObject", cudaDestroySurfaceObject(handle));
    }
};

// A stream is synchronised before it is destroyed, so that no work queued
// on it still reads memory that its owner's neighbours free next.
struct StreamKind {
    using Handle = cudaStream_t;
    static void release(Handle handle) {
        logReleaseFailure("cudaStreamSynchronize", cudaStreamSynchronize(handle));
        logReleaseFailure("cudaStreamDestroy", cudaStreamDestroy(handle));
    }
};

struct EventKind {
    using Handle = cudaEvent_t;
    static void release(Handle handle) { logReleaseFailure("cudaEventDestroy", cudaEventDestroy(handle)); }
};

// The owner of one object of a kind; the empty handle (null or 0) owns nothing.
template <class Kind>
class Owner {
  public:
    using Handle = typename Kind::Handle;

    Owner() = default;
    explicit Owner(Handle handle) noexcept : handle(handle) {}
    ~Owner() { reset(); }

    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    Owner(Owner&& other) noexcept : handle(other.release()) {}
    Owner& operator=(Owner&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    Handle get() const noexcept { return handle; }
    explicit operator bool() const noexcept { return handle != Handle(); }
    // The handle as a typed pointer (device buffers).
    template <class T>
    T* as() const noexcept {
        return static_cast<T*>(handle);
    }

    // Gives up ownership without releasing; the caller owns the result.
    Handle release() noexcept { return std::exchange(handle, Handle()); }
    // Releases the object held (if any) and takes ownership of next.
    void reset(Handle next = Handle()) noexcept {
        const Handle previous = std::exchange(handle, next);
        if (previous != Handle()) Kind::release(previous);
    }

  private:
    Handle handle = Handle();
};

}  // namespace deviceobjects

using DeviceBuffer = deviceobjects::Owner<deviceobjects::BufferKind>;
using CudaArray = deviceobjects::Owner<deviceobjects::ArrayKind>;
using TextureObject = deviceobjects::Owner<deviceobjects::TextureKind>;
using SurfaceObject = deviceobjects::Owner<deviceobjects::SurfaceKind>;
using CudaStream = deviceobjects::Owner<deviceobjects::StreamKind>;
using CudaEvent = deviceobjects::Owner<deviceobjects::EventKind>;

// Linear device memory of bytes (cudaMalloc).
cudaError_t allocateDeviceBuffer(DeviceBuffer& buffer, size_t bytes);
// Pitched device memory of height rows of widthBytes (cudaMallocPitch): the
// pitch meets the device's texture pitch alignment, so pitch-2D textures can
// be made over the buffer. pitch receives the row bytes (0 on failure).
cudaError_t allocatePitchedBuffer(DeviceBuffer& buffer, size_t& pitch, size_t widthBytes, size_t height);
// flags: cudaArraySurfaceLoadStore for an array that surfaces write.
cudaError_t allocateArray(CudaArray& array, const cudaChannelFormatDesc& format, size_t width, size_t height,
                          unsigned int flags = cudaArrayDefault);
cudaError_t createTextureObject(TextureObject& texture, const cudaResourceDesc& resource,
                                const cudaTextureDesc& description);
cudaError_t createSurfaceObject(SurfaceObject& surface, const cudaResourceDesc& resource);
cudaError_t createStream(CudaStream& stream, unsigned int flags);
cudaError_t createEvent(CudaEvent& event);
