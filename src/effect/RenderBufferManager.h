#pragma once

// The pair of GPU images through which the kernel passes of one process run
// ping-pong, kept allocated while the image size stays the same. The effect
// instance pools one manager per host output buffer and owns them through
// its pool entries.
//
// Only the shape the instance's pool needs stands so far: a manager that owns
// nothing yet. Allocation, the pass textures and surfaces, the final copy and
// the final processing come with the render road.
class RenderBufferManager {
  public:
    RenderBufferManager() = default;
    ~RenderBufferManager() { cleanup(); }
    RenderBufferManager(const RenderBufferManager&) = delete;
    RenderBufferManager& operator=(const RenderBufferManager&) = delete;

    // Releases the pair; safe to call again.
    void cleanup() {}
};
