#include "cuda/RenderBufferManager_CUDA.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "DeviceLaunch.h"
#include "common/AudioVisualizerData.h"
#include "common/ForkSafeMutex.h"
#include "common/Logger.h"
#include "cuda/final_processing.h"

namespace RenderBufferManagerCUDA {
namespace {

constexpr double kBytesPerMiB = 1024.0 * 1024.0;

Logger& log() {
    return *Logger::getInstance();
}

// A registration of g_pinnedCache: its size and the manager that made it.
struct PinnedEntry {
    const void* owner = nullptr;
    size_t bytes = 0;
};

// Page-locked host registrations by host pointer, for the whole process.
// Never destroyed, so that a manager released while the process exits still
// finds it; made while the library loads (g_pinnedCacheAtLoad), as every
// holder of a fork-safe lock is.
struct PinnedCache {
    ForkSafeMutex mutex{LockRank::PinnedHostBuffers};  // guards entries and totalBytes
    std::unordered_map<void*, PinnedEntry> entries;
    size_t totalBytes = 0;
};

PinnedCache& pinnedCache() {
    static PinnedCache* cache = new PinnedCache;
    return *cache;
}

[[maybe_unused]] PinnedCache& g_pinnedCacheAtLoad = pinnedCache();

std::atomic<uint64_t> g_frameCounter{0};

// Milliseconds of the timed copies of the current frame on this thread.
struct FrameTiming {
    float h2dMs = 0.0f;
    float d2hMs = 0.0f;
    bool pinned = false;
};

thread_local FrameTiming tl_frameTiming;
thread_local bool tl_timingActive = false;

// Releases a pair's objects, the views before the arrays they view.
void releasePair(PingPongPair& pair) {
    pair.textureA.reset();
    pair.textureB.reset();
    pair.surfaceA.reset();
    pair.surfaceB.reset();
    pair.arrayA.reset();
    pair.arrayB.reset();
    pair.bufferA.reset();
    pair.bufferB.reset();
}

// A staged image of the final processing: an array with a surface over it,
// released when the call leaves however it leaves.
struct StagedImage {
    CudaArray array;
    SurfaceObject surface;
};

// On a failed final processing, waits for the work already queued on the
// two streams before the staged images are released, so that no queued copy
// or kernel outlives the arrays it reads. Declared after the staged images,
// so that it runs before they are released; disarmed on success, where every
// stream has been synchronised already.
class DrainOnFailure {
  public:
    DrainOnFailure(cudaStream_t first, cudaStream_t second) : first(first), second(second) {}
    ~DrainOnFailure() {
        if (!armed) return;
        cudaStreamSynchronize(first);
        if (second != first) cudaStreamSynchronize(second);
        cudaGetLastError();
    }
    DrainOnFailure(const DrainOnFailure&) = delete;
    DrainOnFailure& operator=(const DrainOnFailure&) = delete;
    void disarm() { armed = false; }

  private:
    cudaStream_t first;
    cudaStream_t second;
    bool armed = true;
};

cudaError_t allocateImageArray(CudaArray& array, int width, int height) {
    const cudaChannelFormatDesc format = cudaCreateChannelDesc(32, 32, 32, 32, cudaChannelFormatKindFloat);
    return allocateArray(array, format, size_t(width), size_t(height), cudaArraySurfaceLoadStore);
}

cudaResourceDesc arrayResource(cudaArray_t array) {
    cudaResourceDesc resource{};
    resource.resType = cudaResourceTypeArray;
    resource.res.array.array = array;
    return resource;
}

cudaError_t createPingPongTexture(TextureObject& texture, cudaArray_t array) {
    const cudaResourceDesc resource = arrayResource(array);
    cudaTextureDesc sampling{};
    sampling.addressMode[0] = cudaAddressModeClamp;
    sampling.addressMode[1] = cudaAddressModeClamp;
    sampling.filterMode = cudaFilterModeLinear;
    sampling.readMode = cudaReadModeElementType;
    sampling.normalizedCoords = 1;
    return createTextureObject(texture, resource, sampling);
}

cudaError_t createSurface(SurfaceObject& surface, cudaArray_t array) {
    return createSurfaceObject(surface, arrayResource(array));
}

// The copy kind of a copy between an array and `pointer`, from the pointer's
// attributes: device and managed memory copy device to device; host and
// unregistered memory (a host's image in plain memory) copy to or from the host.
cudaMemcpyKind getMemcpyKindForBuffer(const void* pointer, bool isDestination) {
    cudaPointerAttributes attributes{};
    if (cudaPointerGetAttributes(&attributes, pointer) != cudaSuccess) {
        cudaGetLastError();
        log().logMessage("cudaPointerGetAttributes failed for %p, assuming device memory", pointer);
        return cudaMemcpyDeviceToDevice;
    }
    const int type = static_cast<int>(attributes.type);
    if (attributes.type == cudaMemoryTypeDevice || attributes.type == cudaMemoryTypeManaged) {
        log().logMessage("Buffer %p is device/managed memory (type=%d)", pointer, type);
        return cudaMemcpyDeviceToDevice;
    }
    if (isDestination) {
        log().logMessage("Buffer %p is host memory (type=%d), using DeviceToHost", pointer, type);
        return cudaMemcpyDeviceToHost;
    }
    log().logMessage("Buffer %p is host memory (type=%d), using HostToDevice", pointer, type);
    return cudaMemcpyHostToDevice;
}

// Copies between an array and a linear image of rowBytes per row: one 2D copy
// for rows stored upwards in memory, a copy per row for rows stored downwards
// (negative row bytes). Synchronous copies complete before they return;
// copies on a stream are only queued, and the caller synchronises it. Row
// bytes shorter than a row are refused with cudaErrorInvalidPitchValue.
enum class CopyMode { Synchronous, OnStream };

bool rowBytesCover(int width, long long rowBytes) {
    const long long row = static_cast<long long>(width) * static_cast<long long>(kPixelBytes);
    return rowBytes >= row || -rowBytes >= row;
}

cudaError_t copyFromArray(void* destination, long long rowBytes, cudaArray_const_t source, int width,
                          int height, cudaMemcpyKind kind, CopyMode mode, cudaStream_t stream) {
    if (!rowBytesCover(width, rowBytes)) return cudaErrorInvalidPitchValue;
    const size_t row = size_t(width) * kPixelBytes;
    auto copy = [&](void* to, size_t pitch, size_t y, size_t rows) {
        return mode == CopyMode::Synchronous
                   ? cudaMemcpy2DFromArray(to, pitch, source, 0, y, row, rows, kind)
                   : cudaMemcpy2DFromArrayAsync(to, pitch, source, 0, y, row, rows, kind, stream);
    };
    if (rowBytes > 0) return copy(destination, size_t(rowBytes), 0, size_t(height));
    for (int y = 0; y < height; ++y) {
        char* to = static_cast<char*>(destination) + static_cast<std::ptrdiff_t>(y) * rowBytes;
        const cudaError_t error = copy(to, row, size_t(y), 1);
        if (error != cudaSuccess) return error;
    }
    return cudaSuccess;
}

cudaError_t copyToArray(cudaArray_t destination, const void* source, long long rowBytes, int width,
                        int height, cudaMemcpyKind kind, CopyMode mode, cudaStream_t stream) {
    if (!rowBytesCover(width, rowBytes)) return cudaErrorInvalidPitchValue;
    const size_t row = size_t(width) * kPixelBytes;
    auto copy = [&](const void* from, size_t pitch, size_t y, size_t rows) {
        return mode == CopyMode::Synchronous
                   ? cudaMemcpy2DToArray(destination, 0, y, from, pitch, row, rows, kind)
                   : cudaMemcpy2DToArrayAsync(destination, 0, y, from, pitch, row, rows, kind, stream);
    };
    if (rowBytes > 0) return copy(source, size_t(rowBytes), 0, size_t(height));
    for (int y = 0; y < height; ++y) {
        const char* from = static_cast<const char*>(source) + static_cast<std::ptrdiff_t>(y) * rowBytes;
        const cudaError_t error = copy(from, row, size_t(y), 1);
        if (error != cudaSuccess) return error;
    }
    return cudaSuccess;
}

// Runs a copy between two events on `stream` and returns its milliseconds,
// or 0 when the events could not be made or the copy failed. copyError
// receives the copy's own result.
float timedCopy(cudaStream_t stream, const std::function<cudaError_t()>& copy, const char* label,
                cudaError_t& copyError) {
    CudaEvent start;
    CudaEvent stop;
    if (createEvent(start) != cudaSuccess || createEvent(stop) != cudaSuccess) {
        cudaGetLastError();
        copyError = copy();
        return 0.0f;
    }
    cudaEventRecord(start.get(), stream);
    copyError = copy();
    cudaEventRecord(stop.get(), stream);
    cudaStreamSynchronize(stream);
    float milliseconds = 0.0f;
    if (cudaEventElapsedTime(&milliseconds, start.get(), stop.get()) != cudaSuccess) milliseconds = 0.0f;
    if (copyError != cudaSuccess) {
        log().logMessage("CopyTiming[%s]: copy failed — %s", label, cudaGetErrorString(copyError));
        return 0.0f;
    }
    return milliseconds;
}

// The frame's copy-timing line, after a timed copy on this thread.
void reportFrameTiming() {
    FrameTiming& timing = tl_frameTiming;
    const uint64_t frame = ++g_frameCounter;
    log().logMessage(LOG_INFO, "[CopyTiming] frame=%lu  H2D=%.2fms  D2H=%.2fms  total=%.2fms  pinned=%s",
                     static_cast<unsigned long>(frame), timing.h2dMs, timing.d2hMs,
                     timing.h2dMs + timing.d2hMs, timing.pinned ? "yes" : "no");
    timing = FrameTiming();
    tl_timingActive = false;
}

cudaStream_t asStream(void* stream) {
    return static_cast<cudaStream_t>(stream);
}

// First error of a and b.
cudaError_t firstError(cudaError_t a, cudaError_t b) {
    return a != cudaSuccess ? a : b;
}

// Copies a linear image into an array: on the default stream, synchronously,
// after the given stream when the image is in host memory; else on the given
// stream, which is then synchronised.
cudaError_t stageImage(cudaArray_t array, const void* image, int rowBytes, int width, int height,
                       cudaMemcpyKind kind, cudaStream_t stream) {
    if (kind == cudaMemcpyHostToDevice) {
        const cudaError_t waited = stream ? cudaStreamSynchronize(stream) : cudaSuccess;
        if (waited != cudaSuccess) return waited;
        return copyToArray(array, image, rowBytes, width, height, kind, CopyMode::Synchronous, nullptr);
    }
    const cudaError_t queued =
        copyToArray(array, image, rowBytes, width, height, kind, CopyMode::OnStream, stream);
    return firstError(queued, cudaStreamSynchronize(stream));
}

}  // namespace

bool initialize(PingPongPair& pair, void* /*stream*/, int width, int height, void* /*outputBuffer*/,
                int totalPasses) {
    PingPongPair made;
    auto fail = [&](const char* format, cudaError_t error) {
        cudaGetLastError();
        log().logMessage(LOG_ERROR, format, cudaGetErrorString(error));
        releasePair(made);
        return false;
    };
    if (width < 1 || height < 1) return fail("Failed to allocate bufferA: %s", cudaErrorInvalidValue);
    const size_t bytes = size_t(width) * size_t(height) * kPixelBytes;

    cudaError_t error = allocateDeviceBuffer(made.bufferA, bytes);
    if (error != cudaSuccess) return fail("Failed to allocate bufferA: %s", error);
    error = allocateDeviceBuffer(made.bufferB, bytes);
    if (error != cudaSuccess) return fail("Failed to allocate bufferB: %s", error);
    log().logMessage(LOG_INFO,
                     "RenderBufferManager: Allocated both ping-pong buffers (%.2f MB each, %.2f MB total)",
                     double(bytes) / kBytesPerMiB, 2.0 * double(bytes) / kBytesPerMiB);

    error = allocateImageArray(made.arrayA, width, height);
    if (error != cudaSuccess) return fail("Failed to allocate CUDA array A: %s", error);
    error = allocateImageArray(made.arrayB, width, height);
    if (error != cudaSuccess) return fail("Failed to allocate CUDA array B: %s", error);
    error = createPingPongTexture(made.textureA, made.arrayA.get());
    if (error != cudaSuccess) return fail("Failed to create texture object A: %s", error);
    error = createPingPongTexture(made.textureB, made.arrayB.get());
    if (error != cudaSuccess) return fail("Failed to create texture object B: %s", error);
    error = createSurface(made.surfaceA, made.arrayA.get());
    if (error != cudaSuccess) return fail("Failed to create surface object A: %s", error);
    error = createSurface(made.surfaceB, made.arrayB.get());
    if (error != cudaSuccess) return fail("Failed to create surface object B: %s", error);

    releasePair(pair);
    pair = std::move(made);
    log().logMessage(LOG_INFO,
                     "RenderBufferManager CUDA: Initialized %dx%d ping-pong buffers (totalPasses=%d)", width,
                     height, totalPasses);
    return true;
}

bool copyArrayToBuffer(void* stream, cudaArray_const_t source, float* destination, int width, int height,
                       int destinationRowBytes) {
    const cudaMemcpyKind kind = getMemcpyKindForBuffer(destination, true);
    cudaError_t error = cudaSuccess;
    if (kind == cudaMemcpyDeviceToHost) {
        if (stream) error = cudaStreamSynchronize(asStream(stream));
        if (error == cudaSuccess) {
            cudaError_t copyError = cudaSuccess;
            const float milliseconds = timedCopy(
                nullptr,
                [&] {
                    return copyFromArray(destination, destinationRowBytes, source, width, height, kind,
                                         CopyMode::Synchronous, nullptr);
                },
                "D2H", copyError);
            tl_frameTiming.d2hMs += milliseconds;
            tl_frameTiming.pinned = false;
            tl_timingActive = true;
            error = firstError(copyError, cudaGetLastError());
            reportFrameTiming();
        }
    } else {
        error = copyFromArray(destination, destinationRowBytes, source, width, height, kind,
                              CopyMode::OnStream, asStream(stream));
        error = firstError(error, cudaStreamSynchronize(asStream(stream)));
    }
    if (error != cudaSuccess) {
        cudaGetLastError();
        log().logMessage(LOG_ERROR, "cudaMemcpy2DFromArray failed: %s (copyKind=%d)",
                         cudaGetErrorString(error), static_cast<int>(kind));
        return false;
    }
    return true;
}

bool copyBufferToArray(void* stream, const float* source, cudaArray_t destination, int width, int height,
                       int sourceRowBytes) {
    const cudaMemcpyKind kind = getMemcpyKindForBuffer(source, false);
    cudaError_t error = cudaSuccess;
    if (kind == cudaMemcpyHostToDevice) {
        if (stream) error = cudaStreamSynchronize(asStream(stream));
        if (error == cudaSuccess) {
            cudaError_t copyError = cudaSuccess;
            const float milliseconds = timedCopy(
                nullptr,
                [&] {
                    return copyToArray(destination, source, sourceRowBytes, width, height, kind,
                                       CopyMode::Synchronous, nullptr);
                },
                "H2D", copyError);
            tl_frameTiming.h2dMs += milliseconds;
            tl_timingActive = true;
            error = firstError(copyError, cudaGetLastError());
        }
    } else {
        error = copyToArray(destination, source, sourceRowBytes, width, height, kind, CopyMode::OnStream,
                            asStream(stream));
        error = firstError(error, cudaStreamSynchronize(asStream(stream)));
    }
    if (error != cudaSuccess) {
        cudaGetLastError();
        log().logMessage(LOG_ERROR, "cudaMemcpy2DToArray failed: %s (copyKind=%d)", cudaGetErrorString(error),
                         static_cast<int>(kind));
        return false;
    }
    return true;
}

bool applyFinalProcessing(void* stream, const SystemParameters* params, const float* source, float* output,
                          int width, int height, int sourceRowBytes, int outputRowBytes,
                          const AudioVisualizerData* monitor) {
    if (!params || !output || width < 1 || height < 1) {
        log().logMessage(LOG_ERROR, "Final processing: nothing to process (output=%p, %dx%d)",
                         static_cast<void*>(output), width, height);
        return false;
    }
    const cudaStream_t given = asStream(stream);
    auto fail = [](const char* format, cudaError_t error) {
        cudaGetLastError();
        log().logMessage(LOG_ERROR, format, cudaGetErrorString(error));
        return false;
    };
    auto failCopy = [](const char* format, cudaError_t error, cudaMemcpyKind kind) {
        cudaGetLastError();
        log().logMessage(LOG_ERROR, format, cudaGetErrorString(error), static_cast<int>(kind));
        return false;
    };

    // An output in host memory is worked on on the default stream, after the
    // given stream has finished with it.
    const cudaMemcpyKind uploadKind = getMemcpyKindForBuffer(output, false);
    cudaStream_t working = given;
    if (uploadKind == cudaMemcpyHostToDevice) {
        if (given) {
            const cudaError_t waited = cudaStreamSynchronize(given);
            if (waited != cudaSuccess)
                return failCopy("Failed to copy output buffer to array: %s (copyKind=%d)", waited,
                                uploadKind);
        }
        working = nullptr;
    }

    StagedImage staged;
    StagedImage blend;
    DrainOnFailure drain(working, given);
    cudaError_t error = allocateImageArray(staged.array, width, height);
    if (error != cudaSuccess) return fail("Failed to allocate output array for final processing: %s", error);
    error = stageImage(staged.array.get(), output, outputRowBytes, width, height, uploadKind, working);
    if (error != cudaSuccess)
        return failCopy("Failed to copy output buffer to array: %s (copyKind=%d)", error, uploadKind);
    error = createSurface(staged.surface, staged.array.get());
    if (error != cudaSuccess) return fail("Failed to create output surface: %s", error);

    if (source && params->globalBlend < 1.0f) {
        error = allocateImageArray(blend.array, width, height);
        if (error != cudaSuccess)
            return fail("Failed to allocate source array for final processing: %s", error);
        const cudaMemcpyKind sourceKind = getMemcpyKindForBuffer(source, false);
        error = stageImage(blend.array.get(), source, sourceRowBytes, width, height, sourceKind, given);
        if (error != cudaSuccess)
            return failCopy("Failed to copy source buffer to array: %s (copyKind=%d)", error, sourceKind);
        error = createSurface(blend.surface, blend.array.get());
        if (error != cudaSuccess) return fail("Failed to create source surface: %s", error);
    }

    // The kernel sizes its work by the record: it must be the staged images' size.
    SystemParameters frame = *params;
    frame.width = width;
    frame.height = height;
    AudioVisualizerData record{};
    if (monitor) record = *monitor;
    const dim3 block(16, 16, 1);
    const dim3 grid((unsigned(width) + 15u) / 16u, (unsigned(height) + 15u) / 16u, 1);
    va::launchKernel<applyFinalProcessingKernel>(grid, block, 0, working, staged.surface.get(),
                                                 blend.surface.get(), frame, record);
    error = cudaGetLastError();
    if (error != cudaSuccess) return fail("Failed to launch final processing kernel: %s", error);
    error = cudaStreamSynchronize(working);
    if (error != cudaSuccess) return fail("Final processing kernel failed: %s", error);

    const cudaMemcpyKind downloadKind = getMemcpyKindForBuffer(output, true);
    if (downloadKind == cudaMemcpyDeviceToHost) {
        error = copyFromArray(output, outputRowBytes, staged.array.get(), width, height, downloadKind,
                              CopyMode::Synchronous, nullptr);
    } else {
        error = copyFromArray(output, outputRowBytes, staged.array.get(), width, height, downloadKind,
                              CopyMode::OnStream, given);
        error = firstError(error, cudaStreamSynchronize(given));
    }
    if (error != cudaSuccess)
        return failCopy("Failed to copy result back to output buffer: %s (copyKind=%d)", error, downloadKind);

    drain.disarm();
    log().logMessage("Final processing completed successfully");
    return true;
}

void cleanup(const void* owner, PingPongPair& pair) {
    PinnedCache& cache = pinnedCache();
    {
        std::lock_guard<ForkSafeMutex> lock(cache.mutex);
        size_t released = 0;
        size_t releasedBytes = 0;
        for (auto it = cache.entries.begin(); it != cache.entries.end();) {
            if (it->second.owner != owner) {
                ++it;
                continue;
            }
            const cudaError_t error = cudaHostUnregister(it->first);
            if (error != cudaSuccess) {
                cudaGetLastError();
                log().logMessage("PinnedCache: cudaHostUnregister failed for %p: %s", it->first,
                                 cudaGetErrorString(error));
            }
            ++released;
            releasedBytes += it->second.bytes;
            cache.totalBytes -= it->second.bytes;
            it = cache.entries.erase(it);
        }
        if (released > 0)
            log().logMessage(LOG_INFO, "PinnedCache: unregistered %zu entries (%zu MB total)", released,
                             releasedBytes >> 20);
    }
    releasePair(pair);
    log().logMessage("RenderBufferManager CUDA: Cleaned up");
}

bool registerPinnedHostBuffer(const void* owner, void* host, size_t bytes) {
    if (!host || bytes == 0) return false;
    PinnedCache& cache = pinnedCache();
    std::lock_guard<ForkSafeMutex> lock(cache.mutex);
    if (cache.entries.count(host) != 0) return true;
    const cudaError_t error = cudaHostRegister(host, bytes, cudaHostRegisterDefault);
    if (error != cudaSuccess) {
        cudaGetLastError();
        log().logMessage(LOG_ERROR, "PinnedCache: cudaHostRegister failed for %p: %s", host,
                         cudaGetErrorString(error));
        return false;
    }
    cache.entries[host] = PinnedEntry{owner, bytes};
    cache.totalBytes += bytes;
    return true;
}

size_t pinnedHostBufferCount() {
    PinnedCache& cache = pinnedCache();
    std::lock_guard<ForkSafeMutex> lock(cache.mutex);
    return cache.entries.size();
}

}  // namespace RenderBufferManagerCUDA
