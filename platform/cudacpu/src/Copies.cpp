// Copies between host memory, device memory and arrays.
//
// The copy kind is checked against what the allocation registry knows of each
// pointer: a device pointer where the kind names host memory, or plain host
// memory where it names device memory, is refused with "invalid argument"; an
// array on the side of a kind that names host memory is refused with "invalid
// copy direction for memcpy".
//
// Synchronous copies wait for the legacy stream's queued work and complete
// before they return. Asynchronous copies run on their stream; in the deferred
// mode a copy from pageable host memory takes its source bytes at the call (the
// runtime stages them), and a copy to pageable host memory completes before the
// call returns (as the runtime's does) and reports execution faults.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "State.h"

namespace cudacpu {
namespace {

struct Endpoint {
    unsigned char* ptr = nullptr;
    size_t pitch = 0;
    cudaArray* array = nullptr;  // the side is an array; ptr points at its offset element
    size_t wOffset = 0, hOffset = 0;
};

struct Plan {
    unsigned char* dst;
    size_t dpitch;
    const unsigned char* src;
    size_t spitch;
    size_t width;
    size_t height;
};

// Copies of at least this many bytes are spread over the launch thread pool,
// in pieces of about kCopyPiece bytes: one thread does not reach the memory
// bandwidth, nor take the first-touch faults of fresh memory, as fast as all.
constexpr size_t kParallelCopyBytes = size_t(4) << 20;
constexpr size_t kCopyPiece = size_t(256) << 10;

void copyRows(const Plan& p, size_t firstRow, size_t lastRow) {
    for (size_t row = firstRow; row < lastRow; ++row)
        std::memmove(p.dst + row * p.dpitch, p.src + row * p.spitch, p.width);
}

// Overlapping ranges keep one memmove's order.
bool overlaps(const Plan& p) {
    const uintptr_t d = reinterpret_cast<uintptr_t>(p.dst), s = reinterpret_cast<uintptr_t>(p.src);
    const size_t dEnd = p.dpitch * (p.height - 1) + p.width, sEnd = p.spitch * (p.height - 1) + p.width;
    return d < s + sEnd && s < d + dEnd;
}

void runPlan(const Plan& p) {
    const size_t bytes = p.width * p.height;
    const bool contiguous = p.dpitch == p.width && p.spitch == p.width;
    if (bytes < kParallelCopyBytes || overlaps(p)) {
        if (contiguous)
            std::memmove(p.dst, p.src, bytes);
        else
            copyRows(p, 0, p.height);
        return;
    }
    if (contiguous) {
        runParallel((bytes + kCopyPiece - 1) / kCopyPiece, [&](uint64_t first, uint64_t last) {
            const size_t begin = size_t(first) * kCopyPiece, end = std::min(bytes, size_t(last) * kCopyPiece);
            std::memcpy(p.dst + begin, p.src + begin, end - begin);
        });
        return;
    }
    const size_t rowsPerPiece = std::max<size_t>(1, kCopyPiece / p.width);
    runParallel((p.height + rowsPerPiece - 1) / rowsPerPiece, [&](uint64_t first, uint64_t last) {
        copyRows(p, size_t(first) * rowsPerPiece, std::min(p.height, size_t(last) * rowsPerPiece));
    });
}

bool isDeviceAccessible(cudaMemoryType t) {
    return t == cudaMemoryTypeDevice || t == cudaMemoryTypeManaged || t == cudaMemoryTypeHost;
}

// Checks a pointer side: its memory type against the side the kind names, and
// that a registered range holds the whole extent.
cudaError_t checkPointerSide(const Endpoint& e, bool deviceSide, size_t width, size_t height,
                             cudaMemoryType* typeOut) {
    if (!e.ptr) return cudaErrorInvalidValue;
    PointerInfo info = classify(e.ptr);
    *typeOut = info.type;
    if (deviceSide ? !isDeviceAccessible(info.type) : info.type == cudaMemoryTypeDevice)
        return cudaErrorInvalidValue;
    if (info.type != cudaMemoryTypeUnregistered) {
        size_t offset = reinterpret_cast<uintptr_t>(e.ptr) - info.base;
        size_t extent = e.pitch * (height - 1) + width;
        if (extent > info.size || offset > info.size - extent) return cudaErrorInvalidValue;
    }
    return cudaSuccess;
}

cudaError_t checkArraySide(Endpoint& e, size_t width, size_t height) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.arrays.count(e.array)) return cudaErrorInvalidResourceHandle;
    const cudaArray& a = *e.array;
    if (e.wOffset > a.pitch() || width > a.pitch() - e.wOffset || e.hOffset > a.height ||
        height > a.height - e.hOffset)
        return cudaErrorInvalidValue;
    e.ptr = a.data + e.hOffset * a.pitch() + e.wOffset;
    e.pitch = a.pitch();
    return cudaSuccess;
}

bool deferredMode() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.deferred;
}

cudaError_t copy2D(const char* function, Endpoint dst, Endpoint src, size_t width, size_t height,
                   cudaMemcpyKind kind, bool async, cudaStream_t stream) {
    if (cudaError_t e = enter(function)) return e;
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault)
        return result(cudaErrorInvalidMemcpyDirection);
    if ((!dst.array && dst.pitch < width) || (!src.array && src.pitch < width))
        return result(cudaErrorInvalidPitchValue);
    CUstream_st* resolved = resolveStream(async ? stream : nullptr);
    if (!resolved) return result(cudaErrorInvalidResourceHandle);
    if (width == 0 || height == 0) return cudaSuccess;

    bool srcDevice, dstDevice;
    if (kind == cudaMemcpyDefault) {
        auto onDevice = [](const Endpoint& e) {
            if (e.array) return true;
            cudaMemoryType t = classify(e.ptr).type;
            return t == cudaMemoryTypeDevice || t == cudaMemoryTypeManaged;
        };
        srcDevice = onDevice(src);
        dstDevice = onDevice(dst);
    } else {
        srcDevice = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
        dstDevice = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
    }
    if ((src.array && !srcDevice) || (dst.array && !dstDevice))
        return result(cudaErrorInvalidMemcpyDirection);

    cudaMemoryType srcType = cudaMemoryTypeDevice, dstType = cudaMemoryTypeDevice;
    cudaError_t check = src.array ? checkArraySide(src, width, height)
                                  : checkPointerSide(src, srcDevice, width, height, &srcType);
    if (check == cudaSuccess)
        check = dst.array ? checkArraySide(dst, width, height)
                          : checkPointerSide(dst, dstDevice, width, height, &dstType);
    if (check != cudaSuccess) return result(check);

    cudaMemcpyKind resolvedKind = cudaMemcpyKind((srcDevice ? 2 : 0) + (dstDevice ? 1 : 0));
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.copiedBytes[resolvedKind] += uint64_t(width) * height;
        ++s.writes;
    }

    Plan plan{dst.ptr, dst.pitch, src.ptr, src.pitch, width, height};
    if (!async) {
        drainLegacy();
        runPlan(plan);
        return reportFaults();
    }
    if (!dstDevice && dstType == cudaMemoryTypeUnregistered) {
        // Waits for the stream's earlier work, so it reports its faults as any
        // synchronising call does.
        drainStream(resolved);
        runPlan(plan);
        return reportFaults();
    }
    if (!srcDevice && srcType == cudaMemoryTypeUnregistered && deferredMode()) {
        auto staged = std::make_shared<std::vector<unsigned char>>(width * height);
        runPlan(Plan{staged->data(), width, src.ptr, src.pitch, width, height});
        plan.src = staged->data();
        plan.spitch = width;
        submit(resolved, [plan, staged] { runPlan(plan); });
        return cudaSuccess;
    }
    submit(resolved, [plan] { runPlan(plan); });
    return cudaSuccess;
}

Endpoint pointerEnd(const void* p, size_t pitch) {
    Endpoint e;
    e.ptr = static_cast<unsigned char*>(const_cast<void*>(p));
    e.pitch = pitch;
    return e;
}

Endpoint arrayEnd(cudaArray_const_t a, size_t wOffset, size_t hOffset) {
    Endpoint e;
    e.array = const_cast<cudaArray*>(a);
    e.wOffset = wOffset;
    e.hOffset = hOffset;
    return e;
}

}  // namespace
}  // namespace cudacpu

using namespace cudacpu;

extern "C" cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, cudaMemcpyKind kind,
                                       cudaStream_t stream) {
    return copy2D("cudaMemcpyAsync", pointerEnd(dst, count), pointerEnd(src, count), count, 1, kind, true,
                  stream);
}

extern "C" cudaError_t cudaMemcpy2DAsync(void* dst, size_t dpitch, const void* src, size_t spitch,
                                         size_t width, size_t height, cudaMemcpyKind kind,
                                         cudaStream_t stream) {
    return copy2D("cudaMemcpy2DAsync", pointerEnd(dst, dpitch), pointerEnd(src, spitch), width, height, kind,
                  true, stream);
}

extern "C" cudaError_t cudaMemcpy2DToArray(cudaArray_t dst, size_t wOffset, size_t hOffset, const void* src,
                                           size_t spitch, size_t width, size_t height, cudaMemcpyKind kind) {
    return copy2D("cudaMemcpy2DToArray", arrayEnd(dst, wOffset, hOffset), pointerEnd(src, spitch), width,
                  height, kind, false, nullptr);
}

extern "C" cudaError_t cudaMemcpy2DToArrayAsync(cudaArray_t dst, size_t wOffset, size_t hOffset,
                                                const void* src, size_t spitch, size_t width, size_t height,
                                                cudaMemcpyKind kind, cudaStream_t stream) {
    return copy2D("cudaMemcpy2DToArrayAsync", arrayEnd(dst, wOffset, hOffset), pointerEnd(src, spitch), width,
                  height, kind, true, stream);
}

extern "C" cudaError_t cudaMemcpy2DFromArray(void* dst, size_t dpitch, cudaArray_const_t src, size_t wOffset,
                                             size_t hOffset, size_t width, size_t height,
                                             cudaMemcpyKind kind) {
    return copy2D("cudaMemcpy2DFromArray", pointerEnd(dst, dpitch), arrayEnd(src, wOffset, hOffset), width,
                  height, kind, false, nullptr);
}

extern "C" cudaError_t cudaMemcpy2DFromArrayAsync(void* dst, size_t dpitch, cudaArray_const_t src,
                                                  size_t wOffset, size_t hOffset, size_t width, size_t height,
                                                  cudaMemcpyKind kind, cudaStream_t stream) {
    return copy2D("cudaMemcpy2DFromArrayAsync", pointerEnd(dst, dpitch), arrayEnd(src, wOffset, hOffset),
                  width, height, kind, true, stream);
}
