#pragma once
// The host's one seam to the device runtime (the CUDA runtime API, here the
// shared CPU stand-in). Device images must come from the same runtime library
// the plug-in links, so that the plug-in's pointer queries see device memory.
// Built without the runtime, available() is false and every call fails.
#include <cstddef>

namespace ofxhost::device {

bool available();
void* allocate(std::size_t bytes);  // null on failure
void release(void* pointer);
bool copyToDevice(void* deviceDst, const void* hostSrc, std::size_t bytes);
// Queued on the stream and not waited for; the source is taken at the call.
bool copyToDeviceAsync(void* deviceDst, const void* hostSrc, std::size_t bytes, void* stream);
bool copyToHost(void* hostDst, const void* deviceSrc, std::size_t bytes);
void* createStream();  // a non-blocking stream; null on failure
void destroyStream(void* stream);
// Tells the runtime whether this host makes the device images and streams
// that plug-ins receive with it (cudacpu::testing::setHostSharesRuntime).
void shareWithPlugins(bool shared);

}  // namespace ofxhost::device
