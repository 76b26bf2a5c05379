/*
 * Keeps two GPU images allocated between renders and picks, by the parity of the pass number,
 * which one a pass reads and which it writes. The pair must be made by initializeCUDA before the
 * pass accessors or the final copy are used; final processing then works on the output image, not
 * on the pair. The initialized flag carries this order: it is set only after a complete allocation
 * and dropped by cleanup. Allocation, copying and the final kernel are delegated to
 * RenderBufferManagerCUDA.
 */
#include "effect/RenderBufferManager.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "common/AudioVisualizerData.h"
#include "common/Logger.h"

namespace {

using RenderBufferManagerCUDA::kPixelBytes;

Logger& log() {
    return *Logger::getInstance();
}

// Allocation figures of all managers, for a once-per-second DEBUG line.
struct AllocationMetrics {
    std::atomic<int> totalInits{0};
    std::atomic<int> totalFailures{0};
    std::atomic<int> dstImgBufferChanges{0};
    std::atomic<void*> lastDstImgBuffer{nullptr};
    std::atomic<long long> lastReportTime{0};  // wall-clock seconds of the last allocation
};

// Shared by all managers, whereas renders are serialised only per effect instance; the atomics let
// two instances count at once.
AllocationMetrics metrics;

// Reports when the clock second differs from that of the previous allocation, and the counters
// restart with each report. Allocations at seconds 100, 100 and 107 log nothing twice, then "3
// inits" on the third, so the figures cover everything since the last report. The zero check keeps
// the very first allocation quiet.
void countAllocation(void* outputBuffer) {
    ++metrics.totalInits;
    if (metrics.lastDstImgBuffer.exchange(outputBuffer) != outputBuffer) ++metrics.dstImgBufferChanges;
    const long long now = static_cast<long long>(std::time(nullptr));
    const long long last = metrics.lastReportTime.exchange(now);
    if (now != last && last != 0) {
        log().logMessage(
            "📊 RenderBufferManager CUDA metrics (last second): %d inits, %d failures, %d "
            "dstImgBuffer changes",
            metrics.totalInits.exchange(0), metrics.totalFailures.exchange(0),
            metrics.dstImgBufferChanges.exchange(0));
    }
}

bool sameBounds(const OfxRectI& a, const OfxRectI& b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

}  // namespace

bool RenderBufferManager::initializeCUDA(int newWidth, int newHeight, void* stream, void* outputBuffer,
                                         int passes) {
    // The flag has to be tested along with the size, because a failed allocation leaves the
    // requested width and height stored without a pair behind them.
    if (initialized && width == newWidth && height == newHeight) {
        if (passes == totalPasses) {
            log().logMessage("RenderBufferManager: Reusing existing buffers (%dx%d)", width, height);
        } else {
            log().logMessage(
                "RenderBufferManager: Pass count changed (%d→%d) but reusing buffers (same size)",
                totalPasses, passes);
            // Only a record of the count: the accessors take their pass number as an argument, so
            // the same two images serve any number of passes.
            totalPasses = passes;
        }
        return true;
    }
    if (initialized) {
        log().logMessage("RenderBufferManager: Dimensions changed (%dx%d→%dx%d) - reallocating", width,
                         height, newWidth, newHeight);
        // Also clears the flag, so if the allocation below fails the manager does not claim to
        // hold the released pair.
        cleanup();
    }

    countAllocation(outputBuffer);
    width = newWidth;
    height = newHeight;
    // Widened before multiplying, so large sizes do not overflow int. 1920x1080 gives 33,177,600
    // bytes, logged as 31.64 MB; a zero or negative side gives 0.
    bufferSize = newWidth > 0 && newHeight > 0 ? size_t(newWidth) * size_t(newHeight) * kPixelBytes : 0;
    log().logMessage(LOG_INFO, "RenderBufferManager: Allocating CUDA ping-pong buffers (%dx%d, %.2f MB each)",
                     width, height, double(bufferSize) / 1048576.0);

    if (!RenderBufferManagerCUDA::initialize(pair, stream, width, height, outputBuffer, passes)) {
        log().logMessage(LOG_ERROR, "Failed to initialize CUDA buffers");
        // Counted after countAllocation has run, so this failure appears in a later report.
        ++metrics.totalFailures;
        return false;
    }
    totalPasses = passes;
    initialized = true;
    log().logMessage(LOG_INFO, "RenderBufferManager: CUDA buffers initialized successfully");
    return true;
}

bool RenderBufferManager::checkInitialized() const {
    if (initialized) return true;
    log().logMessage(LOG_ERROR, "RenderBufferManager not initialized");
    return false;
}

cudaTextureObject_t RenderBufferManager::getInputTexture(int pass) const {
    if (!checkInitialized() || pass <= 0) return 0;
    // The opposite parity to getOutputSurface: pass 3 reads textureA, which shows what pass 2
    // wrote through surfaceA. Swapping only one of the two would make a pass read the image it is
    // writing.
    return pass % 2 == 1 ? pair.textureA.get() : pair.textureB.get();
}

cudaSurfaceObject_t RenderBufferManager::getOutputSurface(int pass) const {
    if (!checkInitialized()) return 0;
    return pass % 2 == 0 ? pair.surfaceA.get() : pair.surfaceB.get();
}

float* RenderBufferManager::getInputBuffer(int pass) const {
    if (!checkInitialized() || pass <= 0) return nullptr;
    return pass % 2 == 1 ? pair.bufferA.as<float>() : pair.bufferB.as<float>();
}

float* RenderBufferManager::getOutputBuffer(int pass) const {
    if (!checkInitialized()) return nullptr;
    return pass % 2 == 1 ? pair.bufferB.as<float>() : pair.bufferA.as<float>();
}

float* RenderBufferManager::getFinalOutput(int passes) const {
    // Passes count from 0, so the last of 3 is pass 2, whose output is bufferA.
    return getOutputBuffer(passes - 1);
}

bool RenderBufferManager::copyFinalArrayToBuffer(void* stream, int passes, float* output, int outWidth,
                                                 int outHeight, int rowBytes) {
    if (!initialized) {
        log().logMessage(LOG_ERROR, "RenderBufferManager not initialized for final copy");
        return false;
    }
    // The arrays are of the manager's size; an output of another size would
    // read or write past one of them.
    if (outWidth != width || outHeight != height) {
        log().logMessage(LOG_ERROR, "Final copy of %dx%d into an output of %dx%d refused", width, height,
                         outWidth, outHeight);
        return false;
    }
    // Three passes write A, B, A, so an odd count ends in arrayA; two write A, B and end in
    // arrayB.
    const bool odd = passes % 2 != 0;
    log().logMessage("Copying final result from cudaArray%s to output buffer (pitch=%d bytes)",
                     odd ? "A" : "B", rowBytes);
    return RenderBufferManagerCUDA::copyArrayToBuffer(stream, odd ? pair.arrayA.get() : pair.arrayB.get(),
                                                      output, outWidth, outHeight, rowBytes);
}

bool RenderBufferManager::applyFinalProcessing(void* stream, const SystemParameters* params,
                                               const float* source, float* output, int outWidth,
                                               int outHeight, int sourceRowBytes, int outputRowBytes,
                                               const AudioVisualizerData* monitor) {
    // With the monitor shown the call goes ahead without a pair, since nothing below reads the
    // pair.
    if (!initialized && !(monitor && monitor->showMonitor != 0)) {
        log().logMessage(LOG_ERROR, "RenderBufferManager not initialized for final processing");
        return false;
    }
    // Row lengths are compared by magnitude, so a negative stride of a bottom-up image passes too.
    // An output 1920 pixels wide needs source rows of at least 30,720 bytes.
    const long long row = static_cast<long long>(outWidth) * static_cast<long long>(kPixelBytes);
    if (source && std::llabs(static_cast<long long>(sourceRowBytes)) < row) {
        log().logMessage(LOG_INFO,
                         "Final processing: source rows of %d bytes are shorter than the output's - "
                         "blend skipped",
                         sourceRowBytes);
        // Dropping the source gives up only the blend; the kernel still runs over the output.
        source = nullptr;
    }
    return RenderBufferManagerCUDA::applyFinalProcessing(stream, params, source, output, outWidth, outHeight,
                                                         sourceRowBytes, outputRowBytes, monitor);
}

// Equal sizes are not enough: (0,0)-(1920,1080) and (10,0)-(1930,1080) have equally long rows, yet
// blending them would shift the picture by ten pixels. All four edges must therefore match.
const float* RenderBufferManager::blendSourceFor(const float* source, const OfxRectI& sourceBounds,
                                                 const OfxRectI& outputBounds) {
    if (!source || sameBounds(sourceBounds, outputBounds)) return source;
    log().logMessage(
        LOG_INFO,
        "Final processing: source bounds (%d,%d)-(%d,%d) differ from the output's (%d,%d)-(%d,%d) - "
        "blend skipped",
        sourceBounds.x1, sourceBounds.y1, sourceBounds.x2, sourceBounds.y2, outputBounds.x1, outputBounds.y1,
        outputBounds.x2, outputBounds.y2);
    return nullptr;
}

// Also run by the destructor. Width and height keep their last values, so isInitialized, not the
// size, tells whether a pair exists.
void RenderBufferManager::cleanup() {
    if (!initialized) {
        // A manager without a pair may still hold host registrations.
        if (RenderBufferManagerCUDA::pinnedHostBufferCount() != 0)
            RenderBufferManagerCUDA::cleanup(this, pair);
        return;
    }
    RenderBufferManagerCUDA::cleanup(this, pair);
    initialized = false;
    log().logMessage("RenderBufferManager: CUDA buffers cleaned up");
}
