// The instance's pool of buffer managers, one per host output buffer.

#include <cstdint>
#include <mutex>

#include "common/Logger.h"
#include "effect/GenericEffect.h"

namespace {

// A target and not a hard limit: the minimum pool size below takes precedence over it.
constexpr size_t kPoolBudgetMiB = 256;
constexpr size_t kMinPoolSize = 2;
constexpr size_t kMaxPoolSize = 4;
// The capacity when one entry needs less than a MiB.
constexpr size_t kSmallFramePoolSize = 4;

Logger& log() {
    return *Logger::getInstance();
}

// Whole MiB of one float RGBA frame, rounded down. The pixel count is the
// 32-bit product widened, as the capacity rule defines it.
size_t frameMiB(int width, int height) {
    // A pixel takes 16 bytes, four floats. 1920x1080 is 2073600 pixels or 33177600 bytes, which
    // gives 31. Widening before the multiplication keeps the byte count from overflowing 32 bits.
    const uint32_t pixels = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
    return static_cast<size_t>((static_cast<uint64_t>(pixels) * 16u) >> 20);
}

}  // namespace

// An entry is one frame plus one frame per pipeline buffer. At 1920x1080 with two pipeline buffers
// it is 31 + 2 * 31 = 93, and 256 / 93 gives 2. With none, 256 / 31 gives 8, cut to 4.
size_t GenericEffect::poolCapacity(int width, int height, size_t pipelineBufferCount) {
    const size_t frame = frameMiB(width, height);
    const size_t entry = frame + pipelineBufferCount * frame;
    // The zero test also guards the division: a 200x200 frame rounds down to 0 MiB.
    size_t capacity = entry == 0 ? kSmallFramePoolSize : kPoolBudgetMiB / entry;
    if (capacity < kMinPoolSize) capacity = kMinPoolSize;
    if (capacity > kMaxPoolSize) capacity = kMaxPoolSize;
    return capacity;
}

// The once flag is static, so the capacity line appears once per process, for the first instance
// and resolution to get here.
size_t GenericEffect::calculateMaxPoolSize(int width, int height) {
    const size_t pipelineCount = pipelineOutputBuffers.size();
    const size_t capacity = poolCapacity(width, height, pipelineCount);
    static std::once_flag capLogFlag;
    std::call_once(capLogFlag, [&] {
        const size_t frame = frameMiB(width, height);
        log().logMessage(LOG_INFO,
                         "💾 Pool capacity: %zu entries (entry=%zuMB: ping-pong=%zuMB + %zu×pipeline=%zuMB, "
                         "budget=%zuMB, resolution=%dx%d)",
                         capacity, frame + pipelineCount * frame, frame, pipelineCount, pipelineCount * frame,
                         kPoolBudgetMiB, width, height);
    });
    return capacity;
}

// The size matters only on a miss, for the capacity. The pool keeps ownership: the returned
// pointer is valid until its entry is evicted or flushed.
RenderBufferManager* GenericEffect::getOrCreateBufferMgr(void* dstImgBuffer, int width, int height) {
    std::lock_guard<std::mutex> lock(poolMutex);
    // Each call takes a new tick, hit or miss, so no two entries share a lastUsed value.
    ++poolClock;

    auto hit = bufferPool.find(dstImgBuffer);
    if (hit != bufferPool.end()) {
        hit->second.lastUsed = poolClock;
        log().logMessage("Buffer pool HIT for dstImgBuffer=%p (pool size=%zu)", dstImgBuffer,
                         bufferPool.size());
        return hit->second.manager.get();
    }

    const size_t capacity = calculateMaxPoolSize(width, height);
    if (bufferPool.size() >= capacity) {
        // Capacity is at least 2, so a full pool is not empty and begin() can be dereferenced.
        auto oldest = bufferPool.begin();
        for (auto it = bufferPool.begin(); it != bufferPool.end(); ++it)
            if (it->second.lastUsed < oldest->second.lastUsed) oldest = it;
        log().logMessage(LOG_INFO,
                         "Pool at cap (%zu) - LRU evicting entry last used frame %lld (age=%lld frames)",
                         capacity, static_cast<long long>(oldest->second.lastUsed),
                         static_cast<long long>(poolClock - oldest->second.lastUsed));
        // Must come before the erase, which destroys the manager.
        if (oldest->second.manager) oldest->second.manager->cleanup();
        bufferPool.erase(oldest);
    }

    PoolEntry& entry = bufferPool[dstImgBuffer];
    entry.manager = std::make_unique<RenderBufferManager>();
    entry.lastUsed = poolClock;
    log().logMessage(
        LOG_INFO,
        "Buffer pool MISS - created RenderBufferManager for dstImgBuffer=%p (pool size now=%zu, cap=%zu)",
        dstImgBuffer, bufferPool.size(), capacity);
    return entry.manager.get();
}

// A pointer that no entry holds empties the pool.
void GenericEffect::flushBufferPoolExcept(RenderBufferManager* keep) {
    std::lock_guard<std::mutex> lock(poolMutex);
    int evicted = 0;
    for (auto it = bufferPool.begin(); it != bufferPool.end();) {
        if (it->second.manager.get() == keep) {
            ++it;
            continue;
        }
        if (it->second.manager) it->second.manager->cleanup();
        // The erase returns the next entry, so the loop header does not advance.
        it = bufferPool.erase(it);
        ++evicted;
    }
    log().logMessage(LOG_INFO, "Pool flush: evicted %d entries (pool size now=%zu, kept active manager=%p)",
                     evicted, bufferPool.size(), static_cast<void*>(keep));
}

size_t GenericEffect::bufferPoolSize() {
    std::lock_guard<std::mutex> lock(poolMutex);
    return bufferPool.size();
}
