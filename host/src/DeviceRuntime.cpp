/*
 * Wraps the CUDA runtime behind plain pointers and booleans, so callers need no CUDA headers.
 * Built without the runtime, the same functions report failure or do nothing, and callers can test
 * available() or simply handle the null or false they get.
 */
#include "ofxhost/DeviceRuntime.h"

#ifdef OFXHOST_HAVE_DEVICE_RUNTIME
#include <cuda_runtime.h>

#include "cudacpu_testing.h"
#endif

namespace ofxhost::device {

#ifdef OFXHOST_HAVE_DEVICE_RUNTIME

bool available() {
    return true;
}

void* allocate(std::size_t bytes) {
    void* pointer = nullptr;
    if (cudaMalloc(&pointer, bytes) != cudaSuccess) return nullptr;
    return pointer;
}

void release(void* pointer) {
    if (pointer) cudaFree(pointer);
}

// Copies run on the legacy default stream and are waited for: the runtime
// subset offers the asynchronous copy only.
bool copyToDevice(void* deviceDst, const void* hostSrc, std::size_t bytes) {
    if (cudaMemcpyAsync(deviceDst, hostSrc, bytes, cudaMemcpyHostToDevice, nullptr) != cudaSuccess)
        return false;
    return cudaStreamSynchronize(nullptr) == cudaSuccess;
}

// Success means only that the copy was queued: hostSrc must stay alive and unchanged until the
// stream has run it.
bool copyToDeviceAsync(void* deviceDst, const void* hostSrc, std::size_t bytes, void* stream) {
    return cudaMemcpyAsync(deviceDst, hostSrc, bytes, cudaMemcpyHostToDevice,
                           static_cast<cudaStream_t>(stream)) == cudaSuccess;
}

bool copyToHost(void* hostDst, const void* deviceSrc, std::size_t bytes) {
    if (cudaMemcpyAsync(hostDst, deviceSrc, bytes, cudaMemcpyDeviceToHost, nullptr) != cudaSuccess)
        return false;
    return cudaStreamSynchronize(nullptr) == cudaSuccess;
}

void* createStream() {
    cudaStream_t stream = nullptr;
    // A non-blocking stream has no implicit ordering with the default stream that copyToHost uses,
    // so work queued here must be waited for before its results are read back.
    if (cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking) != cudaSuccess) return nullptr;
    return stream;
}

void destroyStream(void* stream) {
    if (!stream) return;
    // cudaStreamDestroy may return while work is still pending; waiting first lets the caller free
    // the buffers that work used.
    cudaStreamSynchronize(static_cast<cudaStream_t>(stream));
    cudaStreamDestroy(static_cast<cudaStream_t>(stream));
}

void shareWithPlugins(bool shared) {
    cudacpu::testing::setHostSharesRuntime(shared);
}

#else

bool available() {
    return false;
}
void* allocate(std::size_t) {
    return nullptr;
}
void release(void*) {}
bool copyToDevice(void*, const void*, std::size_t) {
    return false;
}
bool copyToDeviceAsync(void*, const void*, std::size_t, void*) {
    return false;
}
bool copyToHost(void*, const void*, std::size_t) {
    return false;
}
void* createStream() {
    return nullptr;
}
void destroyStream(void*) {}
void shareWithPlugins(bool) {}

#endif

}  // namespace ofxhost::device
