#pragma once

// The pair of GPU images through which the kernel passes of one process run
// ping-pong, kept allocated while the image size stays the same. The effect
// instance pools one manager per host output buffer and owns them through
// its pool entries.
//
// The render copies its input without kernel passes, so a manager holds no
// device memory and its cleanup has nothing to release.
class RenderBufferManager {
  public:
    RenderBufferManager() = default;
    ~RenderBufferManager() { cleanup(); }
    RenderBufferManager(const RenderBufferManager&) = delete;
    RenderBufferManager& operator=(const RenderBufferManager&) = delete;

    // Releases the pair; safe to call again.
    void cleanup() {}
};
