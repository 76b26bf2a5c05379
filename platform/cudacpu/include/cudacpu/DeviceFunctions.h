// Device-side built-ins for kernels compiled as C++: the thread and block
// indices, texture fetches and surface loads and stores.
//
// The indices are thread-local plain values: a worker of the launch sets them
// before it runs each thread of a block (see cudacpu/Launch.h).
//
// Fetches and stores resolve the object handle through the worker's object
// cache, which lives for one run of blocks of one launch (see Launch.h); the
// first use of a handle in it asks the runtime library, lock-free. Objects of
// the common kind (float4 texels, clamped on both axes) sample inline; others
// take the general path. A handle that does not exist, or an access that traps,
// goes to the library, which records an execution fault that the next
// synchronisation reports.
#pragma once

#include <cstddef>
#include <cstring>

#include "cudacpu/RuntimeApi.h"
#include "cudacpu/Sampling.h"
#include "cudacpu/VectorTypes.h"

namespace cudacpu {
namespace detail {

enum ObjectKind : int { kTextureObject = 0, kSurfaceObject = 1 };

// Objects resolved by one worker during one run of blocks. Owned by that run
// (on its stack) and used by its thread only.
//
// A lookup compares the handle with every entry of its kind inline, so each
// object a kernel uses is resolved once per run of blocks and then found
// without a call, whichever argument or record it came from. An entry not
// yet used holds handle 0 with a view that is not live: handle 0 never
// resolves, so whoever looks it up sees live == false on its first cold
// branch and takes the general path, which records the fault.
struct ObjectCache {
    static constexpr int kEntries = 4;  // per kind; more objects evict in turn
    unsigned long long handles[2][kEntries] = {};
    ObjectView views[2][kEntries] = {};
    int count[2] = {0, 0};
    int evict[2] = {0, 0};
};

// The built-ins of the thread that device code runs as, and the object cache
// of its run of blocks. Every module that runs kernels (the plug-in, a test
// program) has its own, in its own thread-local storage, hidden inside it: a
// launch runs its blocks in the module that launched them (cudacpu/Launch.h
// instantiates the run of blocks there), so only that module's kernels read
// what its launches write. Kernels must be defined in the module that
// launches them.
//
// No module takes another's thread-locals, and none uses the initial-exec
// model: a dlopened module could reach them that way only through the static
// TLS block that the C library keeps for the whole process, which other
// libraries of a host may have used up. The dynamic models cost a call at
// every use, so kernels reach the built-ins through builtIns(), which the
// compiler takes as a constant of the thread: a flattened run of blocks asks
// for it once, not at every thread and every fetch.
struct BuiltIns {
    uint3 threadIndex;
    uint3 blockIndex;
    dim3 blockDimension;
    dim3 gridDimension;
    ObjectCache* objects = nullptr;  // null outside a run of blocks
};

__attribute__((visibility("hidden"))) inline thread_local BuiltIns tlsBuiltIns;

// The calling thread's built-ins. `const`: the answer depends on nothing the
// function's caller can change, so the compiler may compute it once per
// function and move it out of loops, as it does with the C library's
// __errno_location; `noinline` keeps the thread-local access, which it could
// not move, out of the caller.
__attribute__((const, noinline, visibility("hidden"))) inline BuiltIns* builtIns() {
    return &tlsBuiltIns;
}

}  // namespace detail
}  // namespace cudacpu

// The names device code uses, as under nvcc.
#define threadIdx (::cudacpu::detail::builtIns()->threadIndex)
#define blockIdx (::cudacpu::detail::builtIns()->blockIndex)
#define blockDim (::cudacpu::detail::builtIns()->blockDimension)
#define gridDim (::cudacpu::detail::builtIns()->gridDimension)

// General path, by handle: fetches four float channels at (x, y) (texel
// coordinates, or [0, 1) texture coordinates when the object normalises them).
// Writes zero on a fault.
CUDACPU_API void cudacpuTex2DFloat4(cudaTextureObject_t texObject, float x, float y, float4* result)
    CUDACPU_SYMBOL(cudacpuTex2DFloat4);
// Loads or stores `size` bytes at byte column x and row y of a surface.
CUDACPU_API void cudacpuSurf2DRead(void* data, size_t size, cudaSurfaceObject_t surfObject, int x, int y,
                                   cudaSurfaceBoundaryMode mode) CUDACPU_SYMBOL(cudacpuSurf2DRead);
CUDACPU_API void cudacpuSurf2DWrite(const void* data, size_t size, cudaSurfaceObject_t surfObject, int x,
                                    int y, cudaSurfaceBoundaryMode mode) CUDACPU_SYMBOL(cudacpuSurf2DWrite);
// Copies the view of a live object of `kind` (0 texture, 1 surface) into *view;
// false, with nothing recorded, for a handle that does not exist or whose
// memory was freed.
CUDACPU_API bool cudacpuResolveObject(int kind, unsigned long long handle, cudacpu::detail::ObjectView* view)
    CUDACPU_SYMBOL(cudacpuResolveObject);
// Records an execution fault of device code (the first one wins).
CUDACPU_API void cudacpuRecordFault(cudaError_t error) CUDACPU_SYMBOL(cudacpuRecordFault);

namespace cudacpu {
namespace detail {

// A new cache entry for `handle`, resolved by the runtime library; null for a
// bad handle. Out of line: it runs once per object and run of blocks.
__attribute__((noinline)) inline const ObjectView* resolveIntoCache(ObjectCache& cache, int kind,
                                                                    unsigned long long handle) {
    ObjectView view;
    if (!cudacpuResolveObject(kind, handle, &view)) return nullptr;
    int index = cache.count[kind];
    if (index < ObjectCache::kEntries) {
        ++cache.count[kind];
    } else {
        // Full: replace the entries in turn.
        index = cache.evict[kind];
        cache.evict[kind] = (index + 1) % ObjectCache::kEntries;
    }
    cache.handles[kind][index] = handle;
    cache.views[kind][index] = view;
    return &cache.views[kind][index];
}

// The view of an object from the running launch's cache, or null outside a
// launch or for a bad handle; the caller then takes the general path by
// handle, which records the fault. The view is an unused entry (not live)
// for handle 0 while the kind has one.
inline const ObjectView* cachedObject(int kind, unsigned long long handle) {
    ObjectCache* cache = builtIns()->objects;
    if (!cache) return nullptr;
    const unsigned long long* handles = cache->handles[kind];
#pragma GCC unroll 4
    for (int i = 0; i < ObjectCache::kEntries; ++i)
        if (handles[i] == handle) return &cache->views[kind][i];
    return resolveIntoCache(*cache, kind, handle);
}

__attribute__((noinline)) inline float4 fetchFloat4General(const ObjectView& t, float x, float y) {
    return fetchFloat4(t, x, y);
}

inline void surfaceAccess(void* data, const void* from, size_t size, cudaSurfaceObject_t surfObject, int x,
                          int y, cudaSurfaceBoundaryMode mode, bool write) {
    if (const ObjectView* s = cachedObject(kSurfaceObject, surfObject)) {
        cudaError_t fault;
        // An unused entry's view has no elements: it never yields one.
        if (unsigned char* element = surfaceElement(*s, size, x, y, mode, fault)) {
            if (write)
                std::memcpy(element, from, size);
            else
                std::memcpy(data, element, size);
            return;
        }
        if (s->live) {
            if (fault != cudaSuccess) cudacpuRecordFault(fault);
            if (!write) std::memset(data, 0, size);
            return;
        }
    }
    if (write)
        cudacpuSurf2DWrite(from, size, surfObject, x, y, mode);
    else
        cudacpuSurf2DRead(data, size, surfObject, x, y, mode);
}

}  // namespace detail
}  // namespace cudacpu

template <class T>
T tex2D(cudaTextureObject_t texObject, float x, float y);

template <>
inline float4 tex2D<float4>(cudaTextureObject_t texObject, float x, float y) {
    using namespace cudacpu::detail;
    if (const ObjectView* t = cachedObject(kTextureObject, texObject)) {
        if (t->clamped) return fetchClampedFloat4(*t, x, y);
        if (t->live) return fetchFloat4General(*t, x, y);  // not live: an unused entry
    }
    float4 result;
    cudacpuTex2DFloat4(texObject, x, y, &result);
    return result;
}

inline void tex2D(float4* result, cudaTextureObject_t texObject, float x, float y) {
    *result = tex2D<float4>(texObject, x, y);
}

template <class T>
inline void surf2Dread(T* data, cudaSurfaceObject_t surfObject, int x, int y,
                       cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    cudacpu::detail::surfaceAccess(data, nullptr, sizeof(T), surfObject, x, y, mode, false);
}

template <class T>
inline T surf2Dread(cudaSurfaceObject_t surfObject, int x, int y,
                    cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    T data;
    cudacpu::detail::surfaceAccess(&data, nullptr, sizeof(T), surfObject, x, y, mode, false);
    return data;
}

template <class T>
inline void surf2Dwrite(T data, cudaSurfaceObject_t surfObject, int x, int y,
                        cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    cudacpu::detail::surfaceAccess(nullptr, &data, sizeof(T), surfObject, x, y, mode, true);
}
