// Linear memory, host registration, pointer attributes and arrays.
//
// Device memory is ordinary host memory known to the allocation registry; the
// registry decides what every pointer is, interior pointers included.
#include <sys/mman.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "State.h"

namespace cudacpu {
namespace {

// Texture pitch-2D views require 512-byte aligned bases; blocks give it.
constexpr size_t kAllocationAlignment = 512;
// What CUDA promises for cudaMalloc: the offset of a pointer into its block
// under the minimal-alignment switch.
constexpr size_t kMinimalAlignment = 256;
// Pitch-2D views require pitches that are multiples of 32 bytes.
constexpr size_t kTexturePitchAlignment = 32;
// Array extents of compute capability 7.5 (maxTexture2D, maxSurface2D).
constexpr size_t kMaxArrayWidth = 131072;
constexpr size_t kMaxArrayHeight = 65536;
constexpr size_t kMaxSurfaceWidth = 131072;
constexpr size_t kMaxSurfaceHeight = 65536;

void fillNaN(void* data, size_t bytes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    unsigned char* out = static_cast<unsigned char*>(data);
    size_t i = 0;
    for (; i + sizeof(float) <= bytes; i += sizeof(float)) std::memcpy(out + i, &nan, sizeof(float));
    std::memset(out + i, 0xff, bytes - i);
}

// Blocks of at least this size are mapped from the system, whose fresh pages
// read as zero and take no memory until they are touched, are given back to
// it when they are freed, and are kept as spares in between
// (SpareBlocks.h). Smaller ones come from the C library and go back to it at
// once. Frame-sized blocks must not come from the C library even for small
// frames: render threads allocate and free them over and over, and the C
// library keeps what each thread's arena once held, several times the device
// memory in use.
constexpr size_t kLargeBlock = size_t(64) << 10;
// Large blocks are whole pages: sizes that round to the same pages share spares.
constexpr size_t kPageBytes = 4096;

size_t roundedUp(size_t size, size_t multiple) {
    return (size + multiple - 1) / multiple * multiple;
}

// The bytes of the block that holds an allocation of `size` bytes. Callers
// keep `size` below SIZE_MAX - kPageBytes.
size_t roundedSize(size_t size) {
    const size_t bytes = roundedUp(size, kAllocationAlignment);
    return bytes >= kLargeBlock ? roundedUp(bytes, kPageBytes) : bytes;
}

// Under AddressSanitizer every block comes from the C library, whose
// allocations it guards, and none counts as fresh.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapLargeBlocks = false;
#else
constexpr bool kMapLargeBlocks = true;
#endif

bool mappedBlock(size_t rounded) {
    return kMapLargeBlocks && rounded >= kLargeBlock;
}

// A block of `rounded` bytes, aligned to kAllocationAlignment (a page for a
// mapped block); null when the system has none.
void* newBlock(size_t rounded) {
    if (!mappedBlock(rounded)) return std::aligned_alloc(kAllocationAlignment, rounded);
    void* data = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return data == MAP_FAILED ? nullptr : data;
}

void deleteBlock(void* data, size_t rounded) {
    if (mappedBlock(rounded))
        munmap(data, rounded);
    else
        std::free(data);
}

// A spare is unusable memory until it is handed out again: AddressSanitizer
// reports an access to it as it would one to freed memory.
void markSpare(void* data, size_t bytes, bool spare) {
#if defined(__SANITIZE_ADDRESS__)
    if (spare)
        __asan_poison_memory_region(data, bytes);
    else
        __asan_unpoison_memory_region(data, bytes);
#else
    (void)data;
    (void)bytes;
    (void)spare;
#endif
}

// Allocates a block for `size` bytes at `offset` into it, against the
// budget; returns the block, and in *fresh whether its pages are new from the
// system and still read as zero, or null when the budget or the system has
// no room (the system after every spare was given back). Caller holds
// State::mutex.
void* allocateLocked(State& s, size_t size, size_t offset = 0, bool* fresh = nullptr) {
    // The first test also keeps the rounding below from wrapping to a tiny block.
    if (size > SIZE_MAX - kPageBytes - offset) return nullptr;
    if (size > s.budget || s.deviceBytes > s.budget - size) return nullptr;
    const size_t rounded = roundedSize(size + offset);
    void* data = nullptr;
    bool freshPages = false;
    if (rounded >= kLargeBlock) data = s.spareBlocks.take(rounded);
    if (data) {
        markSpare(data, rounded, false);
    } else {
        data = newBlock(rounded);
        if (!data && s.spareBlocks.bytes() > 0) {
            // The system has no block for it, but the spares hold address
            // space: after a large render failed for want of memory, its
            // spares must make way for a smaller one. Rare, so they go back
            // under the lock.
            dropSpareBlocksLocked(s);
            data = newBlock(rounded);
        }
        if (!data) return nullptr;
        freshPages = mappedBlock(rounded);
        if (rounded >= kLargeBlock) ++s.newLargeBlocks;
    }
    if (s.fillNaN) {
        fillNaN(static_cast<unsigned char*>(data) + offset, size);
        freshPages = false;
    }
    if (fresh) *fresh = freshPages;
    s.deviceBytes += size;
    return data;
}

// minimalOffset: the allocation may start off the texture alignment (under
// the minimal-alignment switch), as cudaMalloc's may.
cudaError_t mallocOfType(void** devPtr, size_t size, cudaMemoryType type, bool minimalOffset) {
    if (!devPtr) return result(cudaErrorInvalidValue);
    *devPtr = nullptr;
    if (size == 0) return cudaSuccess;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const size_t offset = minimalOffset && s.minimalAlignment ? kMinimalAlignment : 0;
    bool fresh = false;
    void* block = allocateLocked(s, size, offset, &fresh);
    if (!block) return result(cudaErrorMemoryAllocation);
    void* data = static_cast<unsigned char*>(block) + offset;
    s.allocations[reinterpret_cast<uintptr_t>(data)] = Allocation{size, type, true, offset, fresh, s.writes};
    *devPtr = data;
    return cudaSuccess;
}

size_t channelBits(const cudaChannelFormatDesc& d) {
    return size_t(d.x) + d.y + d.z + d.w;
}

}  // namespace

// Unmapping a populated block takes a while, so it happens outside State::mutex.
void releaseBlock(void* data, size_t size) {
    const size_t rounded = roundedSize(size);
    if (rounded < kLargeBlock) {
        deleteBlock(data, rounded);
        return;
    }
    markSpare(data, rounded, true);
    std::vector<SpareBlocks::Block> giveBack;
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.spareBlocks.keep({data, rounded}, &giveBack);
        // With no device memory in use, no instance is rendering: a host
        // that has removed every effect gets all of it back.
        if (s.deviceBytes == 0) s.spareBlocks.clear(&giveBack);
    }
    for (const SpareBlocks::Block& block : giveBack) {
        markSpare(block.data, block.bytes, false);
        deleteBlock(block.data, block.bytes);
    }
}

void freeBlock(void* data, size_t size) {
    deleteBlock(data, roundedSize(size));
}

void dropSpareBlocksLocked(State& s) {
    std::vector<SpareBlocks::Block> spares;
    s.spareBlocks.clear(&spares);
    for (const SpareBlocks::Block& block : spares) {
        markSpare(block.data, block.bytes, false);
        deleteBlock(block.data, block.bytes);
    }
}

PointerInfo classify(const void* ptr) {
    PointerInfo info;
    uintptr_t p = reinterpret_cast<uintptr_t>(ptr);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.allocations.upper_bound(p);
    if (it == s.allocations.begin()) return info;
    --it;
    if (p - it->first >= it->second.size) return info;
    info.type = it->second.type;
    info.base = it->first;
    info.size = it->second.size;
    return info;
}

}  // namespace cudacpu

using namespace cudacpu;

extern "C" cudaError_t cudaMalloc(void** devPtr, size_t size) {
    if (cudaError_t e = enter("cudaMalloc")) return e;
    return mallocOfType(devPtr, size, cudaMemoryTypeDevice, true);
}

// The pitch is the row bytes rounded up to the texture pitch alignment, so
// pitch-2D textures can be made over the allocation (as the runtime promises).
extern "C" cudaError_t cudaMallocPitch(void** devPtr, size_t* pitch, size_t width, size_t height) {
    if (cudaError_t e = enter("cudaMallocPitch")) return e;
    if (!devPtr || !pitch) return result(cudaErrorInvalidValue);
    *devPtr = nullptr;
    *pitch = 0;
    if (width > SIZE_MAX - kTexturePitchAlignment) return result(cudaErrorMemoryAllocation);
    const size_t rowBytes =
        (width + kTexturePitchAlignment - 1) / kTexturePitchAlignment * kTexturePitchAlignment;
    if (height != 0 && rowBytes > SIZE_MAX / height) return result(cudaErrorMemoryAllocation);
    cudaError_t error = mallocOfType(devPtr, rowBytes * height, cudaMemoryTypeDevice, false);
    if (error == cudaSuccess) *pitch = rowBytes;
    return error;
}

extern "C" cudaError_t cudaMallocManaged(void** devPtr, size_t size, unsigned int flags) {
    if (cudaError_t e = enter("cudaMallocManaged")) return e;
    if (flags != cudaMemAttachGlobal) return result(cudaErrorInvalidValue);
    return mallocOfType(devPtr, size, cudaMemoryTypeManaged, true);
}

extern "C" cudaError_t cudaFree(void* devPtr) {
    if (cudaError_t e = enter("cudaFree")) return e;
    if (!devPtr) return cudaSuccess;  // also initialises the context on a real device
    // Freeing synchronises the device, as the runtime does; earlier faults surface here.
    drainAll();
    if (cudaError_t e = reportFaults()) return e;
    State& s = state();
    size_t size = 0;
    size_t offset = 0;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.allocations.find(reinterpret_cast<uintptr_t>(devPtr));
        if (it == s.allocations.end() || !it->second.owned) return result(cudaErrorInvalidValue);
        size = it->second.size;
        offset = it->second.offset;
        s.deviceBytes -= size;
        s.allocations.erase(it);
    }
    invalidateObjectsOver(devPtr, size);
    releaseBlock(static_cast<unsigned char*>(devPtr) - offset, size + offset);
    return cudaSuccess;
}

extern "C" cudaError_t cudaMemset(void* devPtr, int value, size_t count) {
    if (cudaError_t e = enter("cudaMemset")) return e;
    if (count == 0) return cudaSuccess;
    PointerInfo info = classify(devPtr);
    if (info.type != cudaMemoryTypeDevice && info.type != cudaMemoryTypeManaged)
        return result(cudaErrorInvalidValue);
    if (reinterpret_cast<uintptr_t>(devPtr) - info.base > info.size - count || count > info.size)
        return result(cudaErrorInvalidValue);
    {
        // Clearing memory that nothing has written since its pages came from
        // the system leaves it as it is, and leaves its pages untouched: a
        // buffer that is cleared and never used takes no memory.
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.allocations.find(info.base);
        if (value == 0 && it != s.allocations.end() && it->second.freshPages &&
            it->second.writesAtAllocation == s.writes)
            return cudaSuccess;
        ++s.writes;
    }
    CUstream_st* legacy = resolveStream(nullptr);
    submit(legacy, [devPtr, value, count] { std::memset(devPtr, value, count); });
    return cudaSuccess;
}

extern "C" cudaError_t cudaHostRegister(void* ptr, size_t size, unsigned int flags) {
    if (cudaError_t e = enter("cudaHostRegister")) return e;
    if (!ptr || size == 0 || flags != cudaHostRegisterDefault) return result(cudaErrorInvalidValue);
    uintptr_t p = reinterpret_cast<uintptr_t>(ptr);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto next = s.allocations.lower_bound(p);
    if (next != s.allocations.end() && next->first < p + size)
        return result(next->second.owned ? cudaErrorInvalidValue : cudaErrorHostMemoryAlreadyRegistered);
    if (next != s.allocations.begin()) {
        auto prev = std::prev(next);
        if (p - prev->first < prev->second.size)
            return result(prev->second.owned ? cudaErrorInvalidValue : cudaErrorHostMemoryAlreadyRegistered);
    }
    s.allocations[p] = Allocation{size, cudaMemoryTypeHost, false};
    return cudaSuccess;
}

extern "C" cudaError_t cudaHostUnregister(void* ptr) {
    if (cudaError_t e = enter("cudaHostUnregister")) return e;
    State& s = state();
    size_t size = 0;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.allocations.find(reinterpret_cast<uintptr_t>(ptr));
        if (it == s.allocations.end() || it->second.owned) return result(cudaErrorHostMemoryNotRegistered);
        size = it->second.size;
        s.allocations.erase(it);
    }
    invalidateObjectsOver(ptr, size);
    return cudaSuccess;
}

extern "C" cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr) {
    if (cudaError_t e = enter("cudaPointerGetAttributes")) return e;
    if (!attributes) return result(cudaErrorInvalidValue);
    PointerInfo info = classify(ptr);
    void* p = const_cast<void*>(ptr);
    attributes->type = info.type;
    switch (info.type) {
        case cudaMemoryTypeUnregistered:
            *attributes = {info.type, -2, nullptr, p};
            break;
        case cudaMemoryTypeHost:
            *attributes = {info.type, 0, p, p};
            break;
        case cudaMemoryTypeDevice:
            *attributes = {info.type, 0, p, nullptr};
            break;
        case cudaMemoryTypeManaged:
            *attributes = {info.type, 0, p, p};
            break;
    }
    return cudaSuccess;
}

extern "C" cudaChannelFormatDesc cudaCreateChannelDesc(int x, int y, int z, int w, cudaChannelFormatKind f) {
    return cudaChannelFormatDesc{x, y, z, w, f};
}

extern "C" cudaError_t cudaMallocArray(cudaArray_t* array, const cudaChannelFormatDesc* desc, size_t width,
                                       size_t height, unsigned int flags) {
    if (cudaError_t e = enter("cudaMallocArray")) return e;
    if (!array || !desc) return result(cudaErrorInvalidValue);
    *array = nullptr;
    size_t bits = channelBits(*desc);
    bool sizesOk = desc->x >= 0 && desc->y >= 0 && desc->z >= 0 && desc->w >= 0 && bits % 8 == 0 &&
                   bits > 0 && bits <= 128 && desc->f != cudaChannelFormatKindNone;
    if (!sizesOk) return result(cudaErrorInvalidChannelDescriptor);
    if ((flags & ~cudaArraySurfaceLoadStore) != 0 || width == 0) return result(cudaErrorInvalidValue);
    if (height != 0) {
        const bool surface = (flags & cudaArraySurfaceLoadStore) != 0;
        if (width > kMaxArrayWidth || height > kMaxArrayHeight ||
            (surface && (width > kMaxSurfaceWidth || height > kMaxSurfaceHeight)))
            return result(cudaErrorInvalidValue);
    }
    size_t rows = height == 0 ? 1 : height;
    size_t elementSize = bits / 8;
    if (width > (SIZE_MAX / elementSize) / rows) return result(cudaErrorMemoryAllocation);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    void* data = allocateLocked(s, width * rows * elementSize);
    if (!data) return result(cudaErrorMemoryAllocation);
    auto* a = new cudaArray;
    a->data = static_cast<unsigned char*>(data);
    a->width = width;
    a->height = rows;
    a->elementSize = elementSize;
    a->desc = *desc;
    a->flags = flags;
    s.arrays.insert(a);
    *array = a;
    return cudaSuccess;
}

extern "C" cudaError_t cudaFreeArray(cudaArray_t array) {
    if (cudaError_t e = enter("cudaFreeArray")) return e;
    if (!array) return cudaSuccess;
    drainAll();
    if (cudaError_t e = reportFaults()) return e;
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.arrays.erase(array) == 0) return result(cudaErrorInvalidResourceHandle);
        s.deviceBytes -= array->pitch() * array->height;
    }
    invalidateObjectsOver(array->data, array->pitch() * array->height);
    releaseBlock(array->data, array->pitch() * array->height);
    delete array;
    return cudaSuccess;
}
