#pragma once

// The device side of RenderBufferManager: the ping-pong pair of float4 CUDA
// arrays with their textures and surfaces, copies between the arrays and
// linear images, the final-processing launch, and the page-locked host
// registrations.
//
// Contract of every function here: it never throws; a failure is an ERROR
// line carrying the runtime's error text and a false result, with whatever
// the call made released again. Every copy and launch has completed when the
// function returns (the stream it used is synchronised, or the copy was
// synchronous), so the caller may read the results at once.
//
// Streams are cudaStream_t passed untyped (null: the legacy default stream).
// Memory on the host side of a copy (host or unregistered memory, as the
// runtime's pointer attributes tell) is copied on the default stream after the
// given stream has been synchronised; device and managed memory is copied on
// the given stream.
//
// Images are width x height RGBA float pixels (16 bytes each), row 0 first;
// row bytes is the distance from one row to the next and may be negative
// (rows stored bottom-up in memory) or padded, but never shorter than a row.

#include <cuda_runtime.h>

#include <cstddef>

#include "cuda/KernelParams.h"

struct AudioVisualizerData;

namespace RenderBufferManagerCUDA {

// The eight handles of one ping-pong pair; null and 0 mean none.
struct PingPongHandles {
    float* bufferA = nullptr;  // linear device memory of width x height x 16 bytes
    float* bufferB = nullptr;
    cudaTextureObject_t textureA = 0;  // over arrayA: clamp, linear, normalised coordinates
    cudaTextureObject_t textureB = 0;
    cudaSurfaceObject_t surfaceA = 0;  // over arrayA
    cudaSurfaceObject_t surfaceB = 0;
    cudaArray_t arrayA = nullptr;  // width x height float4, surface load/store
    cudaArray_t arrayB = nullptr;
};

// Creates a pair of width x height. On success every handle of `pair` is set
// (what it held before is not released: the caller passes an empty pair); on
// failure `pair` stays empty. The stream, the output buffer and the pass count
// take no part in the allocation; the pass count is only logged.
bool initialize(PingPongHandles& pair, void* stream, int width, int height, void* outputBuffer,
                int totalPasses);

// Copies a width x height array into a linear image.
bool copyArrayToBuffer(void* stream, cudaArray_const_t source, float* destination, int width, int height,
                       int destinationRowBytes);

// Copies a linear image into a width x height array.
bool copyBufferToArray(void* stream, const float* source, cudaArray_t destination, int width, int height,
                       int sourceRowBytes);

// Runs the final-processing kernel over the output image in place: the image
// is staged in a temporary array, processed, and copied back. `source` is the
// unprocessed image to blend with, or null; it is staged only when
// params->globalBlend is below 1 and must then be a width x height image
// with sourceRowBytes. A null monitor record is sent as an all-zero record.
bool applyFinalProcessing(void* stream, const SystemParameters* params, const float* source, float* output,
                          int width, int height, int sourceRowBytes, int outputRowBytes,
                          const AudioVisualizerData* monitor);

// Releases a pair (each handle that is set) and empties it, and unregisters
// the page-locked host buffers that `owner` registered.
void cleanup(const void* owner, PingPongHandles& pair);

// Page-locks a host buffer of bytes for `owner` (a manager), so that copies
// to and from it run at full speed. A buffer is registered once: asking again
// for a buffer already in the cache only answers true. The registration lasts
// until the owner's cleanup; nothing else unregisters it, so a registration
// of one manager is never released under another's render.
bool registerPinnedHostBuffer(const void* owner, void* host, size_t bytes);

// Registrations in the cache, over all owners.
size_t pinnedHostBufferCount();

}  // namespace RenderBufferManagerCUDA
