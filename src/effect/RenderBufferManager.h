#pragma once

// The pair of GPU images through which the kernel passes of one process run
// ping-pong, kept allocated while the image size stays the same. The effect
// instance pools one manager per host output buffer and owns them through
// its pool entries; one render at a time uses a manager, under the
// instance's render mutex.
//
// Pass p (counted from 0 over a whole process run) writes surfaceA when p is
// even and surfaceB when p is odd, and reads the texture of the array the pass
// before wrote (pass 0 reads none). After T passes the result is in arrayA
// when T is odd and in arrayB when T is even.
//
// No operation throws: a failure is a false, 0 or null result and an ERROR
// line. Every operation returns only after its GPU work has completed.

#include <cuda_runtime.h>

#include <cstddef>

#include "cuda/KernelParams.h"
#include "cuda/RenderBufferManager_CUDA.h"
#include "ofxCore.h"

struct AudioVisualizerData;

class RenderBufferManager {
  public:
    RenderBufferManager() = default;
    ~RenderBufferManager() { cleanup(); }
    RenderBufferManager(const RenderBufferManager&) = delete;
    RenderBufferManager& operator=(const RenderBufferManager&) = delete;

    // Makes the pair ready for width x height: an existing pair of that size
    // is kept whatever the pass count, one of another size is replaced. On a
    // failed allocation the manager is left without a pair, and the next call
    // tries again from the start. The stream and the output buffer take no
    // part in the allocation.
    bool initializeCUDA(int width, int height, void* stream, void* outputBuffer, int totalPasses);

    // The texture pass reads (0 for pass 0) and the surface it writes; 0 with
    // an ERROR line before the pair exists.
    cudaTextureObject_t getInputTexture(int pass) const;
    cudaSurfaceObject_t getOutputSurface(int pass) const;

    // Copies the array that the last of totalPasses passes wrote into the
    // output image (width x height, rowBytes per row; host or device memory).
    bool copyFinalArrayToBuffer(void* stream, int totalPasses, float* output, int width, int height,
                                int rowBytes);

    // Runs the final-processing kernel over the output image in place (see
    // RenderBufferManagerCUDA::applyFinalProcessing). Runs when the pair
    // exists or when the monitor record shows the audio monitor. A source
    // whose rows are shorter than the output's is not used for the blend.
    bool applyFinalProcessing(void* stream, const SystemParameters* params, const float* source,
                              float* output, int width, int height, int sourceRowBytes, int outputRowBytes,
                              const AudioVisualizerData* monitor);

    // The blend source of the final processing: `source` when its bounds equal
    // the output's, else null with an INFO line, so that the blend never reads
    // past the source image or shifts it against the output.
    static const float* blendSourceFor(const float* source, const OfxRectI& sourceBounds,
                                       const OfxRectI& outputBounds);

    // Releases the pair and the host registrations this manager made; safe
    // to call again.
    void cleanup();

    // The linear-buffer form of the ping-pong scheme: input null for pass 0,
    // bufferA for odd and bufferB for even passes; output bufferB for odd and
    // bufferA for even passes; the final output is the output of the last pass.
    float* getInputBuffer(int pass) const;
    float* getOutputBuffer(int pass) const;
    float* getFinalOutput(int totalPasses) const;

    bool isInitialized() const { return initialized; }
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    int getTotalPasses() const { return totalPasses; }
    // The arrays of the pair (null before it exists).
    cudaArray_t getArrayA() const { return pair.arrayA.get(); }
    cudaArray_t getArrayB() const { return pair.arrayB.get(); }

  private:
    bool checkInitialized() const;

    int width = 0;
    int height = 0;
    int totalPasses = 0;    // pass count of the last initializeCUDA
    size_t bufferSize = 0;  // width x height x 16: bytes of one RGBA float image
    bool initialized = false;
    RenderBufferManagerCUDA::PingPongPair pair;  // owned; released by cleanup
};
