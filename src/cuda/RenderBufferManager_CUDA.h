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

#include "cuda/DeviceObjects.h"
#include "cuda/KernelParams.h"

struct AudioVisualizerData;

namespace RenderBufferManagerCUDA {

// Bytes of one RGBA float pixel, the only pixel layout of the render.
constexpr int kPixelBytes = 4 * int(sizeof(float));

// One ping-pong pair; every member owns its object. Members are released in
// reverse order: the textures and surfaces before the arrays they view.
struct PingPongPair {
    DeviceBuffer bufferA;  // linear device memory of width x height x 16 bytes
    DeviceBuffer bufferB;
    CudaArray arrayA;  // width x height float4, surface load/store
    CudaArray arrayB;
    SurfaceObject surfaceA;  // over arrayA
    SurfaceObject surfaceB;
    TextureObject textureA;  // over arrayA: clamp, linear, normalised coordinates
    TextureObject textureB;
};

// Creates a pair of width x height. On success `pair` holds it (what it held
// before is released); on failure `pair` is left empty. The stream, the output buffer and the pass count
// take no part in the allocation; the pass count is only logged.
bool initialize(PingPongPair& pair, void* stream, int width, int height, void* outputBuffer, int totalPasses);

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
void cleanup(const void* owner, PingPongPair& pair);

// Page-locks a host buffer of bytes for `owner` (a manager), so that copies
// to and from it run at full speed. A buffer is registered once: asking again
// for a buffer already in the cache only answers true. The registration lasts
// until the owner's cleanup; nothing else unregisters it, so a registration
// of one manager is never released under another's render.
bool registerPinnedHostBuffer(const void* owner, void* host, size_t bytes);

// Registrations in the cache, over all owners.
size_t pinnedHostBufferCount();

}  // namespace RenderBufferManagerCUDA
