// Texture and surface objects, and the device-side fetches through them.
//
// An object handle is (generation << 32) | slot. The slots are fixed tables in
// zero-initialised static storage; resolving a handle checks the slot's
// generation with one atomic load and takes no lock. Destroyed slots are reused
// last-in-line (FIFO), so a stale handle meets a changed generation and faults
// instead of reading another object's memory. Objects over memory that is
// freed are marked dangling and fault the same way.
//
// Kernels resolve each handle once per run of blocks and then sample inline
// (cudacpu/DeviceFunctions.h, cudacpu/Sampling.h); the functions here are the
// general path by handle, which also records the faults.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "State.h"
#include "cudacpu/DeviceFunctions.h"

namespace cudacpu {
namespace {

constexpr uint32_t kSlots = 1u << 16;

// Pitch-2D texture extents of compute capability 7.5 (maxTexture2DLinear):
// width and height in elements, the pitch in bytes.
constexpr size_t kMaxPitch2DWidth = 131072;
constexpr size_t kMaxPitch2DHeight = 65000;
constexpr size_t kMaxPitch2DPitch = 2097120;

struct ObjectSlot {
    std::atomic<uint32_t> generation;  // generation of the live object; 0 when free
    std::atomic<bool> dangling;        // its memory was freed
    uint32_t lastGeneration;           // guarded by FreeLists::mutex
    detail::ObjectView view;           // written before `generation` is published
};

struct Table {
    ObjectSlot slots[kSlots];
};

// Static storage, zero-initialised: no work at library load.
Table g_textures;
Table g_surfaces;

struct FreeLists {
    std::mutex mutex;  // guards both lists, the lastGeneration fields and the counts
    std::deque<uint32_t> textures, surfaces;
    uint32_t textureHighWater = 0, surfaceHighWater = 0;
    size_t liveTextures = 0, liveSurfaces = 0;
};
FreeLists& freeLists() {
    static FreeLists* lists = new FreeLists;  // never destroyed, like State
    return *lists;
}

// Allocates a slot and publishes `desc` in it; returns the handle, 0 when full.
uint64_t publish(Table& table, bool texture, const detail::ObjectView& view) {
    FreeLists& f = freeLists();
    std::lock_guard<std::mutex> lock(f.mutex);
    std::deque<uint32_t>& freed = texture ? f.textures : f.surfaces;
    uint32_t& highWater = texture ? f.textureHighWater : f.surfaceHighWater;
    uint32_t index;
    // Fresh slots first while few are freed, so a freed slot waits long before reuse.
    if (highWater < kSlots && freed.size() < 1024) {
        index = highWater++;
    } else if (!freed.empty()) {
        index = freed.front();
        freed.pop_front();
    } else {
        return 0;
    }
    ObjectSlot& slot = table.slots[index];
    slot.view = view;
    slot.view.live = true;
    slot.dangling.store(false, std::memory_order_relaxed);
    uint32_t generation = ++slot.lastGeneration;
    if (generation == 0) generation = slot.lastGeneration = 1;
    slot.generation.store(generation, std::memory_order_release);
    (texture ? f.liveTextures : f.liveSurfaces)++;
    return (uint64_t(generation) << 32) | index;
}

bool unpublish(Table& table, bool texture, uint64_t handle) {
    uint32_t index = uint32_t(handle & 0xffffffffu);
    uint32_t generation = uint32_t(handle >> 32);
    if (index >= kSlots || generation == 0) return false;
    FreeLists& f = freeLists();
    std::lock_guard<std::mutex> lock(f.mutex);
    ObjectSlot& slot = table.slots[index];
    if (slot.generation.load(std::memory_order_relaxed) != generation) return false;
    slot.generation.store(0, std::memory_order_release);
    (texture ? f.textures : f.surfaces).push_back(index);
    (texture ? f.liveTextures : f.liveSurfaces)--;
    return true;
}

// The view of a live object, or null for a handle that does not exist or whose
// memory was freed.
const detail::ObjectView* find(const Table& table, uint64_t handle) {
    uint32_t index = uint32_t(handle & 0xffffffffu);
    uint32_t generation = uint32_t(handle >> 32);
    if (index < kSlots && generation != 0) {
        const ObjectSlot& slot = table.slots[index];
        if (slot.generation.load(std::memory_order_acquire) == generation &&
            !slot.dangling.load(std::memory_order_relaxed))
            return &slot.view;
    }
    return nullptr;
}

// find(), recording a fault for a bad handle.
const detail::ObjectView* lookup(const Table& table, uint64_t handle) {
    const detail::ObjectView* view = find(table, handle);
    if (!view) recordFault(cudaErrorIllegalAddress);
    return view;
}

bool isFloat4(const cudaChannelFormatDesc& d) {
    return d.x == 32 && d.y == 32 && d.z == 32 && d.w == 32 && d.f == cudaChannelFormatKindFloat;
}

// Describes the memory of a resource: array or pitch-2D linear memory.
cudaError_t describeResource(const cudaResourceDesc& res, detail::ObjectView& desc,
                             cudaChannelFormatDesc& format, unsigned int* arrayFlags) {
    State& s = state();
    if (res.resType == cudaResourceTypeArray) {
        cudaArray* a = res.res.array.array;
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!a || !s.arrays.count(a)) return cudaErrorInvalidResourceHandle;
        desc.base = a->data;
        desc.pitch = a->pitch();
        desc.width = int(a->width);
        desc.height = int(a->height);
        desc.elementSize = int(a->elementSize);
        desc.rowBytes = (long long)desc.width * desc.elementSize;
        format = a->desc;
        if (arrayFlags) *arrayFlags = a->flags;
        return cudaSuccess;
    }
    if (res.resType != cudaResourceTypePitch2D) return cudaErrorInvalidValue;
    const auto& p = res.res.pitch2D;
    format = p.desc;
    size_t bits = size_t(format.x) + format.y + format.z + format.w;
    if (bits == 0 || bits % 8 != 0) return cudaErrorInvalidChannelDescriptor;
    size_t elementSize = bits / 8;
    if (!p.devPtr || p.width == 0 || p.height == 0 || p.width > kMaxPitch2DWidth ||
        p.height > kMaxPitch2DHeight || p.pitchInBytes > kMaxPitch2DPitch)
        return cudaErrorInvalidValue;
    // Alignment rules of current GPUs: base on 512 bytes, pitch a multiple of 32.
    if (reinterpret_cast<uintptr_t>(p.devPtr) % 512 != 0) return cudaErrorInvalidValue;
    if (p.pitchInBytes % 32 != 0 || p.pitchInBytes < p.width * elementSize) return cudaErrorInvalidPitchValue;
    PointerInfo info = classify(p.devPtr);
    if (info.type == cudaMemoryTypeUnregistered) return cudaErrorInvalidValue;
    size_t offset = reinterpret_cast<uintptr_t>(p.devPtr) - info.base;
    size_t extent = p.pitchInBytes * (p.height - 1) + p.width * elementSize;
    if (extent > info.size - offset) return cudaErrorInvalidValue;
    desc.base = static_cast<unsigned char*>(p.devPtr);
    desc.pitch = p.pitchInBytes;
    desc.width = int(p.width);
    desc.height = int(p.height);
    desc.elementSize = int(elementSize);
    desc.rowBytes = (long long)desc.width * desc.elementSize;
    return cudaSuccess;
}

void markDangling(Table& table, uint32_t highWater, uintptr_t begin, uintptr_t end) {
    for (uint32_t i = 0; i < highWater; ++i) {
        ObjectSlot& slot = table.slots[i];
        uintptr_t b = reinterpret_cast<uintptr_t>(slot.view.base);
        if (slot.generation.load(std::memory_order_relaxed) != 0 && b >= begin && b < end)
            slot.dangling.store(true, std::memory_order_relaxed);
    }
}

}  // namespace

std::mutex& objectTableMutex() {
    return freeLists().mutex;
}

void invalidateObjectsOver(const void* base, size_t size) {
    uintptr_t begin = reinterpret_cast<uintptr_t>(base);
    FreeLists& f = freeLists();
    std::lock_guard<std::mutex> lock(f.mutex);
    markDangling(g_textures, f.textureHighWater, begin, begin + size);
    markDangling(g_surfaces, f.surfaceHighWater, begin, begin + size);
}

void releaseAllObjects() {
    FreeLists& f = freeLists();
    std::lock_guard<std::mutex> lock(f.mutex);
    for (uint32_t i = 0; i < f.textureHighWater; ++i)
        if (g_textures.slots[i].generation.exchange(0) != 0) f.textures.push_back(i);
    for (uint32_t i = 0; i < f.surfaceHighWater; ++i)
        if (g_surfaces.slots[i].generation.exchange(0) != 0) f.surfaces.push_back(i);
    f.liveTextures = f.liveSurfaces = 0;
}

size_t liveTextureCount() {
    FreeLists& f = freeLists();
    std::lock_guard<std::mutex> lock(f.mutex);
    return f.liveTextures;
}

size_t liveSurfaceCount() {
    FreeLists& f = freeLists();
    std::lock_guard<std::mutex> lock(f.mutex);
    return f.liveSurfaces;
}

}  // namespace cudacpu

using namespace cudacpu;

extern "C" cudaError_t cudaCreateTextureObject(cudaTextureObject_t* texObject,
                                               const cudaResourceDesc* resDesc,
                                               const cudaTextureDesc* texDesc,
                                               const cudaResourceViewDesc* resViewDesc) {
    if (cudaError_t e = enter("cudaCreateTextureObject")) return e;
    if (!texObject || !resDesc || !texDesc || resViewDesc) return result(cudaErrorInvalidValue);
    *texObject = 0;
    detail::ObjectView desc{};
    cudaChannelFormatDesc format{};
    if (cudaError_t e = describeResource(*resDesc, desc, format, nullptr)) return result(e);
    // Only four-channel float textures read as elements are implemented.
    if (!isFloat4(format)) return result(cudaErrorInvalidChannelDescriptor);
    if (texDesc->readMode != cudaReadModeElementType) return result(cudaErrorInvalidValue);
    for (int axis = 0; axis < 2; ++axis) {
        cudaTextureAddressMode m = texDesc->addressMode[axis];
        if (m < cudaAddressModeWrap || m > cudaAddressModeBorder) return result(cudaErrorInvalidValue);
        desc.address[axis] = m;
    }
    if (texDesc->filterMode != cudaFilterModePoint && texDesc->filterMode != cudaFilterModeLinear)
        return result(cudaErrorInvalidValue);
    desc.filter = texDesc->filterMode;
    desc.normalized = texDesc->normalizedCoords != 0;
    // Unnormalised coordinates clamp under wrap and mirror too.
    auto clamps = [&](cudaTextureAddressMode m) {
        return m == cudaAddressModeClamp || (!desc.normalized && m != cudaAddressModeBorder);
    };
    // The inline path clamps in floats, exact for sizes up to 2^24.
    const bool exactSizes = desc.width <= (1 << 24) && desc.height <= (1 << 24);
    desc.clamped = clamps(desc.address[0]) && clamps(desc.address[1]) && exactSizes;
    const float extent[4] = {float(desc.width), float(desc.height), 0.0f, 0.0f};
    const float last[4] = {float(desc.width - 1), float(desc.height - 1), 0.0f, 0.0f};
    std::memcpy(desc.extent, extent, sizeof extent);
    std::memcpy(desc.last, last, sizeof last);
    std::memcpy(desc.border, texDesc->borderColor, sizeof desc.border);
    uint64_t handle = publish(g_textures, true, desc);
    if (!handle) return result(cudaErrorMemoryAllocation);
    *texObject = handle;
    return cudaSuccess;
}

extern "C" cudaError_t cudaDestroyTextureObject(cudaTextureObject_t texObject) {
    if (cudaError_t e = enter("cudaDestroyTextureObject")) return e;
    if (texObject == 0) return cudaSuccess;
    return unpublish(g_textures, true, texObject) ? cudaSuccess : result(cudaErrorInvalidValue);
}

extern "C" cudaError_t cudaCreateSurfaceObject(cudaSurfaceObject_t* surfObject,
                                               const cudaResourceDesc* resDesc) {
    if (cudaError_t e = enter("cudaCreateSurfaceObject")) return e;
    if (!surfObject || !resDesc) return result(cudaErrorInvalidValue);
    *surfObject = 0;
    if (resDesc->resType != cudaResourceTypeArray) return result(cudaErrorInvalidValue);
    detail::ObjectView desc{};
    cudaChannelFormatDesc format{};
    unsigned int flags = 0;
    if (cudaError_t e = describeResource(*resDesc, desc, format, &flags)) return result(e);
    if (!(flags & cudaArraySurfaceLoadStore)) return result(cudaErrorInvalidValue);
    uint64_t handle = publish(g_surfaces, false, desc);
    if (!handle) return result(cudaErrorMemoryAllocation);
    *surfObject = handle;
    return cudaSuccess;
}

extern "C" cudaError_t cudaDestroySurfaceObject(cudaSurfaceObject_t surfObject) {
    if (cudaError_t e = enter("cudaDestroySurfaceObject")) return e;
    if (surfObject == 0) return cudaSuccess;
    return unpublish(g_surfaces, false, surfObject) ? cudaSuccess : result(cudaErrorInvalidValue);
}

extern "C" void cudacpuTex2DFloat4(cudaTextureObject_t texObject, float x, float y, float4* result) {
    const detail::ObjectView* t = lookup(g_textures, texObject);
    *result = t ? detail::fetchFloat4General(*t, x, y) : float4{0.0f, 0.0f, 0.0f, 0.0f};
}

namespace {

unsigned char* surfaceElement(cudaSurfaceObject_t surfObject, size_t size, int x, int y,
                              cudaSurfaceBoundaryMode mode) {
    const detail::ObjectView* s = lookup(g_surfaces, surfObject);
    if (!s) return nullptr;
    cudaError_t fault;
    unsigned char* element = detail::surfaceElement(*s, size, x, y, mode, fault);
    if (fault != cudaSuccess) recordFault(fault);
    return element;
}

}  // namespace

extern "C" void cudacpuSurf2DRead(void* data, size_t size, cudaSurfaceObject_t surfObject, int x, int y,
                                  cudaSurfaceBoundaryMode mode) {
    if (unsigned char* element = surfaceElement(surfObject, size, x, y, mode))
        std::memcpy(data, element, size);
    else
        std::memset(data, 0, size);
}

extern "C" void cudacpuSurf2DWrite(const void* data, size_t size, cudaSurfaceObject_t surfObject, int x,
                                   int y, cudaSurfaceBoundaryMode mode) {
    if (unsigned char* element = surfaceElement(surfObject, size, x, y, mode))
        std::memcpy(element, data, size);
}

extern "C" bool cudacpuResolveObject(int kind, unsigned long long handle, detail::ObjectView* view) {
    const detail::ObjectView* found = find(kind == detail::kTextureObject ? g_textures : g_surfaces, handle);
    if (found) *view = *found;
    return found != nullptr;
}

extern "C" void cudacpuRecordFault(cudaError_t error) {
    recordFault(error);
}
