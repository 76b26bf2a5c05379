// Device-side built-ins for kernels compiled as C++: the thread and block
// indices, texture fetches and surface loads and stores.
//
// The indices are thread-local: a worker of the launch sets them before it runs
// each thread of a block (see cudacpu/Launch.h). Fetches and stores are calls
// into the runtime library, which resolves the object handle lock-free and
// records an execution fault (reported at the next synchronisation) for a
// handle that does not exist or an access that traps.
#pragma once

#include <cstddef>

#include "cudacpu/RuntimeApi.h"
#include "cudacpu/VectorTypes.h"

extern __thread uint3 threadIdx __attribute__((visibility("default")));
extern __thread uint3 blockIdx __attribute__((visibility("default")));
extern __thread dim3 blockDim __attribute__((visibility("default")));
extern __thread dim3 gridDim __attribute__((visibility("default")));

// Fetches four float channels at (x, y): texel coordinates, or [0, 1) texture
// coordinates when the object normalises them. Writes zero on a fault.
CUDACPU_API void cudacpuTex2DFloat4(cudaTextureObject_t texObject, float x, float y, float4* result);
// Loads or stores `size` bytes at byte column x and row y of a surface.
CUDACPU_API void cudacpuSurf2DRead(void* data, size_t size, cudaSurfaceObject_t surfObject, int x, int y,
                                   cudaSurfaceBoundaryMode mode);
CUDACPU_API void cudacpuSurf2DWrite(const void* data, size_t size, cudaSurfaceObject_t surfObject, int x,
                                    int y, cudaSurfaceBoundaryMode mode);

template <class T>
T tex2D(cudaTextureObject_t texObject, float x, float y);

template <>
inline float4 tex2D<float4>(cudaTextureObject_t texObject, float x, float y) {
    float4 result;
    cudacpuTex2DFloat4(texObject, x, y, &result);
    return result;
}

inline void tex2D(float4* result, cudaTextureObject_t texObject, float x, float y) {
    cudacpuTex2DFloat4(texObject, x, y, result);
}

template <class T>
inline void surf2Dread(T* data, cudaSurfaceObject_t surfObject, int x, int y,
                       cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    cudacpuSurf2DRead(data, sizeof(T), surfObject, x, y, mode);
}

template <class T>
inline T surf2Dread(cudaSurfaceObject_t surfObject, int x, int y,
                    cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    T data;
    cudacpuSurf2DRead(&data, sizeof(T), surfObject, x, y, mode);
    return data;
}

template <class T>
inline void surf2Dwrite(T data, cudaSurfaceObject_t surfObject, int x, int y,
                        cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    cudacpuSurf2DWrite(&data, sizeof(T), surfObject, x, y, mode);
}
