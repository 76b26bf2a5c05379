// Host-side runtime API subset implemented by libcudacpu.
//
// Semantics follow the runtime's documentation: every failing call records its
// error as the calling thread's last error; execution faults of kernels are
// reported by the next synchronising call and are sticky afterwards.
#pragma once

#include "cudacpu/RuntimeTypes.h"
#include "cudacpu/VectorTypes.h"

#include "cudacpu/BuildTag.h"

#define CUDACPU_API extern "C" __attribute__((visibility("default")))

// The symbol under which the library exports a function of its own: code
// calls cudaMalloc, the call goes to cudacpu_<tag>_cudaMalloc, where <tag> is
// this build's (BuildTag.h).
// - A process that loads the plug-in may hold the real CUDA runtime (a GPU
//   host links it), and the dynamic loader binds a name to the first library
//   of the process that defines it: under CUDA's own names, the plug-in's
//   calls would reach that runtime with this library's pointers.
// - It may also hold another build of this runtime (another effect built on
//   this framework, or another version of it), loaded before the plug-in,
//   locally or globally: under names shared between builds, the plug-in's
//   calls would reach that build, which may lack a function or lay out its
//   objects otherwise.
// So no name this library exports is one that a CUDA runtime or another
// build of this runtime defines.
#define CUDACPU_SYMBOL(name) __asm__("cudacpu_" CUDACPU_BUILD_TAG "_" #name)

// Errors
CUDACPU_API cudaError_t cudaGetLastError(void) CUDACPU_SYMBOL(cudaGetLastError);
CUDACPU_API cudaError_t cudaPeekAtLastError(void) CUDACPU_SYMBOL(cudaPeekAtLastError);
CUDACPU_API const char* cudaGetErrorString(cudaError_t error) CUDACPU_SYMBOL(cudaGetErrorString);

// Device
CUDACPU_API cudaError_t cudaGetDeviceCount(int* count) CUDACPU_SYMBOL(cudaGetDeviceCount);
CUDACPU_API cudaError_t cudaDeviceSynchronize(void) CUDACPU_SYMBOL(cudaDeviceSynchronize);

// Linear memory
CUDACPU_API cudaError_t cudaMalloc(void** devPtr, size_t size) CUDACPU_SYMBOL(cudaMalloc);
CUDACPU_API cudaError_t cudaMallocPitch(void** devPtr, size_t* pitch, size_t width, size_t height)
    CUDACPU_SYMBOL(cudaMallocPitch);
CUDACPU_API cudaError_t cudaMallocManaged(void** devPtr, size_t size, unsigned int flags)
    CUDACPU_SYMBOL(cudaMallocManaged);
CUDACPU_API cudaError_t cudaFree(void* devPtr) CUDACPU_SYMBOL(cudaFree);
CUDACPU_API cudaError_t cudaMemset(void* devPtr, int value, size_t count) CUDACPU_SYMBOL(cudaMemset);
CUDACPU_API cudaError_t cudaHostRegister(void* ptr, size_t size, unsigned int flags)
    CUDACPU_SYMBOL(cudaHostRegister);
CUDACPU_API cudaError_t cudaHostUnregister(void* ptr) CUDACPU_SYMBOL(cudaHostUnregister);
CUDACPU_API cudaError_t cudaPointerGetAttributes(struct cudaPointerAttributes* attributes, const void* ptr)
    CUDACPU_SYMBOL(cudaPointerGetAttributes);

// Arrays
CUDACPU_API struct cudaChannelFormatDesc cudaCreateChannelDesc(int x, int y, int z, int w,
                                                               enum cudaChannelFormatKind f)
    CUDACPU_SYMBOL(cudaCreateChannelDesc);
CUDACPU_API cudaError_t cudaMallocArray(cudaArray_t* array, const struct cudaChannelFormatDesc* desc,
                                        size_t width, size_t height, unsigned int flags)
    CUDACPU_SYMBOL(cudaMallocArray);
CUDACPU_API cudaError_t cudaFreeArray(cudaArray_t array) CUDACPU_SYMBOL(cudaFreeArray);

// Copies
CUDACPU_API cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, enum cudaMemcpyKind kind,
                                        cudaStream_t stream) CUDACPU_SYMBOL(cudaMemcpyAsync);
CUDACPU_API cudaError_t cudaMemcpy2DAsync(void* dst, size_t dpitch, const void* src, size_t spitch,
                                          size_t width, size_t height, enum cudaMemcpyKind kind,
                                          cudaStream_t stream) CUDACPU_SYMBOL(cudaMemcpy2DAsync);
CUDACPU_API cudaError_t cudaMemcpy2DToArray(cudaArray_t dst, size_t wOffset, size_t hOffset, const void* src,
                                            size_t spitch, size_t width, size_t height,
                                            enum cudaMemcpyKind kind) CUDACPU_SYMBOL(cudaMemcpy2DToArray);
CUDACPU_API cudaError_t cudaMemcpy2DToArrayAsync(cudaArray_t dst, size_t wOffset, size_t hOffset,
                                                 const void* src, size_t spitch, size_t width, size_t height,
                                                 enum cudaMemcpyKind kind, cudaStream_t stream)
    CUDACPU_SYMBOL(cudaMemcpy2DToArrayAsync);
CUDACPU_API cudaError_t cudaMemcpy2DFromArray(void* dst, size_t dpitch, cudaArray_const_t src, size_t wOffset,
                                              size_t hOffset, size_t width, size_t height,
                                              enum cudaMemcpyKind kind) CUDACPU_SYMBOL(cudaMemcpy2DFromArray);
CUDACPU_API cudaError_t cudaMemcpy2DFromArrayAsync(void* dst, size_t dpitch, cudaArray_const_t src,
                                                   size_t wOffset, size_t hOffset, size_t width,
                                                   size_t height, enum cudaMemcpyKind kind,
                                                   cudaStream_t stream)
    CUDACPU_SYMBOL(cudaMemcpy2DFromArrayAsync);

// Texture and surface objects
CUDACPU_API cudaError_t cudaCreateTextureObject(cudaTextureObject_t* texObject,
                                                const struct cudaResourceDesc* resDesc,
                                                const struct cudaTextureDesc* texDesc,
                                                const struct cudaResourceViewDesc* resViewDesc)
    CUDACPU_SYMBOL(cudaCreateTextureObject);
CUDACPU_API cudaError_t cudaDestroyTextureObject(cudaTextureObject_t texObject)
    CUDACPU_SYMBOL(cudaDestroyTextureObject);
CUDACPU_API cudaError_t cudaCreateSurfaceObject(cudaSurfaceObject_t* surfObject,
                                                const struct cudaResourceDesc* resDesc)
    CUDACPU_SYMBOL(cudaCreateSurfaceObject);
CUDACPU_API cudaError_t cudaDestroySurfaceObject(cudaSurfaceObject_t surfObject)
    CUDACPU_SYMBOL(cudaDestroySurfaceObject);

// Streams and events
CUDACPU_API cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags)
    CUDACPU_SYMBOL(cudaStreamCreateWithFlags);
CUDACPU_API cudaError_t cudaStreamSynchronize(cudaStream_t stream) CUDACPU_SYMBOL(cudaStreamSynchronize);
CUDACPU_API cudaError_t cudaStreamDestroy(cudaStream_t stream) CUDACPU_SYMBOL(cudaStreamDestroy);
CUDACPU_API cudaError_t cudaEventCreate(cudaEvent_t* event) CUDACPU_SYMBOL(cudaEventCreate);
CUDACPU_API cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream)
    CUDACPU_SYMBOL(cudaEventRecord);
CUDACPU_API cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags)
    CUDACPU_SYMBOL(cudaStreamWaitEvent);
CUDACPU_API cudaError_t cudaEventSynchronize(cudaEvent_t event) CUDACPU_SYMBOL(cudaEventSynchronize);
CUDACPU_API cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end)
    CUDACPU_SYMBOL(cudaEventElapsedTime);
CUDACPU_API cudaError_t cudaEventDestroy(cudaEvent_t event) CUDACPU_SYMBOL(cudaEventDestroy);

// Not part of the CUDA runtime: whether the program that loaded this library
// makes its device images and CUDA streams with it, as a GPU host makes them
// with the GPU's runtime (1) or not (0). Only a test host says so, through
// cudacpu_testing.h; in any other program a host's CUDA memory and streams
// are not this library's, and code built on it must not take them.
CUDACPU_API int cudacpuHostSharesRuntime(void) CUDACPU_SYMBOL(cudacpuHostSharesRuntime);

// C++ conveniences of the runtime header.
template <class T>
cudaChannelFormatDesc cudaCreateChannelDesc();

template <>
inline cudaChannelFormatDesc cudaCreateChannelDesc<float>() {
    return cudaCreateChannelDesc(32, 0, 0, 0, cudaChannelFormatKindFloat);
}
template <>
inline cudaChannelFormatDesc cudaCreateChannelDesc<float2>() {
    return cudaCreateChannelDesc(32, 32, 0, 0, cudaChannelFormatKindFloat);
}
template <>
inline cudaChannelFormatDesc cudaCreateChannelDesc<float4>() {
    return cudaCreateChannelDesc(32, 32, 32, 32, cudaChannelFormatKindFloat);
}
template <>
inline cudaChannelFormatDesc cudaCreateChannelDesc<uchar4>() {
    return cudaCreateChannelDesc(8, 8, 8, 8, cudaChannelFormatKindUnsigned);
}

inline cudaError_t cudaMallocArray(cudaArray_t* array, const cudaChannelFormatDesc* desc, size_t width) {
    return cudaMallocArray(array, desc, width, 0, cudaArrayDefault);
}
inline cudaError_t cudaMallocArray(cudaArray_t* array, const cudaChannelFormatDesc* desc, size_t width,
                                   size_t height) {
    return cudaMallocArray(array, desc, width, height, cudaArrayDefault);
}
inline cudaError_t cudaMallocManaged(void** devPtr, size_t size) {
    return cudaMallocManaged(devPtr, size, cudaMemAttachGlobal);
}
inline cudaError_t cudaEventRecord(cudaEvent_t event) {
    return cudaEventRecord(event, nullptr);
}
inline cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event) {
    return cudaStreamWaitEvent(stream, event, cudaEventWaitDefault);
}
inline cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
    return cudaMemcpyAsync(dst, src, count, kind, nullptr);
}
inline cudaError_t cudaMemcpy2DAsync(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width,
                                     size_t height, cudaMemcpyKind kind) {
    return cudaMemcpy2DAsync(dst, dpitch, src, spitch, width, height, kind, nullptr);
}
inline cudaError_t cudaMemcpy2DToArrayAsync(cudaArray_t dst, size_t wOffset, size_t hOffset, const void* src,
                                            size_t spitch, size_t width, size_t height, cudaMemcpyKind kind) {
    return cudaMemcpy2DToArrayAsync(dst, wOffset, hOffset, src, spitch, width, height, kind, nullptr);
}
inline cudaError_t cudaMemcpy2DFromArrayAsync(void* dst, size_t dpitch, cudaArray_const_t src, size_t wOffset,
                                              size_t hOffset, size_t width, size_t height,
                                              cudaMemcpyKind kind) {
    return cudaMemcpy2DFromArrayAsync(dst, dpitch, src, wOffset, hOffset, width, height, kind, nullptr);
}
