// The render action: its checks of the output, and the render itself.

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/FrameworkKeys.h"
#include "common/Logger.h"
#include "effect/GenericEffect.h"

namespace {

Logger& log() {
    return *Logger::getInstance();
}

constexpr int kFloatRGBAPixelBytes = 16;

// Counts a render in progress for as long as it runs, however it leaves.
class ActiveRenderCount {
  public:
    explicit ActiveRenderCount(std::atomic<int>& counter) : counter(counter), count(++counter) {}
    ~ActiveRenderCount() { --counter; }
    int value() const { return count; }

  private:
    std::atomic<int>& counter;
    const int count;
};

bool isDeviceMemory(const void* pointer) {
    cudaPointerAttributes attributes{};
    const bool device = cudaPointerGetAttributes(&attributes, pointer) == cudaSuccess &&
                        (attributes.type == cudaMemoryTypeDevice || attributes.type == cudaMemoryTypeManaged);
    cudaGetLastError();  // a failed query must not disturb later calls
    return device;
}

// Copies bytes between host or device memory; false on a device error.
bool copyBytes(void* dst, const void* src, size_t bytes, bool anyDevice) {
    if (!anyDevice) {
        std::memcpy(dst, src, bytes);
        return true;
    }
    return cudaMemcpyAsync(dst, src, bytes, cudaMemcpyDefault, nullptr) == cudaSuccess;
}

}  // namespace

void GenericEffect::render(const OFX::RenderArguments& args) {
    bool needFetch = false;
    {
        std::lock_guard<std::mutex> lock(paramMutex);
        needFetch = params.empty();
    }
    if (needFetch) fetchParametersLazily();

    ensureDynamicDropdownsPopulated();

    OFX::Clip* output = nullptr;
    {
        std::lock_guard<std::mutex> lock(paramMutex);
        auto it = clips.find(FrameworkKeys::kOutputKey);
        if (it != clips.end()) output = it->second;
    }
    if (!output) {
        log().logMessage(LOG_ERROR, "No output clip found");
        OFX::throwSuiteStatusException(kOfxStatErrValue);
    }
    if (output->getPixelDepth() != OFX::eBitDepthFloat ||
        output->getPixelComponents() != OFX::ePixelComponentRGBA) {
        log().logMessage(LOG_ERROR, "Unsupported pixel format");
        OFX::throwSuiteStatusException(kOfxStatErrUnsupported);
    }
    setupAndProcess(args);
}

void GenericEffect::setupAndProcess(const OFX::RenderArguments& args) {
    const ActiveRenderCount active(activeRenders);
    const unsigned long threadHash =
        static_cast<unsigned long>(std::hash<std::thread::id>()(std::this_thread::get_id()));
    if (active.value() > 1)
        log().logMessage(LOG_ERROR,
                         "⚠️  CONCURRENT RENDER DETECTED on instance %p! active=%d thread=%lx time=%.1f",
                         static_cast<void*>(this), active.value(), threadHash, args.time);
    log().logMessage(LOG_DEBUG,
                     "[setupAndProcess] ENTRY — CUDA=%d OpenCL=%d Metal=%d stream=%p renders=%d thread=%lx",
                     args.isEnabledCudaRender, args.isEnabledOpenCLRender, args.isEnabledMetalRender,
                     args.pCudaStream, active.value(), threadHash);

    std::lock_guard<std::mutex> renderLock(renderMutex);
    try {
        OFX::Clip* outputClip = nullptr;
        {
            std::lock_guard<std::mutex> lock(paramMutex);
            outputClip = clips.at(FrameworkKeys::kOutputKey);
        }
        std::unique_ptr<OFX::Image> output(outputClip->fetchImage(args.time));
        if (!output) throw std::runtime_error("Failed to fetch output image");
        copyFirstRequiredInput(*output, args.time);
    } catch (const std::exception& e) {
        log().logMessage(LOG_ERROR, "ERROR in setupAndProcess: %s", e.what());
        activeBufferManager = nullptr;
        throw;
    }
}

// The path of a render that reaches no GPU: the first required input, or in
// the transition context "SourceFrom", is copied into the output where their
// bounds overlap; the rest of the output is cleared. A transition clip that is
// missing, not connected or gives no image is no error: the output is then
// cleared.
void GenericEffect::copyFirstRequiredInput(OFX::Image& output, double time) {
    std::string sourceName;
    const bool transitionContext = getContext() == OFX::eContextTransition;
    if (transitionContext) {
        sourceName = FrameworkKeys::kSourceFromClip;
    } else {
        for (const XMLEffectDefinition::InputDef& input : definition.getInputs()) {
            if (!input.optional) {
                sourceName = input.name;
                break;
            }
        }
    }

    std::unique_ptr<OFX::Image> source;
    if (!sourceName.empty()) {
        OFX::Clip* clip = nullptr;
        {
            std::lock_guard<std::mutex> lock(paramMutex);
            auto it = clips.find(sourceName);
            if (it != clips.end()) clip = it->second;
        }
        if (transitionContext) {
            if (clip && clip->isConnected()) source.reset(clip->fetchImage(time));
        } else {
            if (!clip) throw std::runtime_error("Required input " + sourceName + " not available");
            if (clip->isConnected()) source.reset(clip->fetchImage(time));
        }
        if (!source && !transitionContext) {
            log().logMessage(LOG_ERROR,
                             "fetchImage returned NULL for required input '%s' at time %f — aborting render",
                             sourceName.c_str(), time);
            throw std::runtime_error("Failed to fetch input image: " + sourceName);
        }
        if (source && source->getPixelBytes() != kFloatRGBAPixelBytes)
            throw std::runtime_error("Input " + sourceName + " is not 32-bit float RGBA");
    }

    const OfxRectI& outBounds = output.getBounds();
    const int outWidth = outBounds.x2 - outBounds.x1;
    if (outWidth <= 0 || outBounds.y2 <= outBounds.y1) return;
    const size_t outRowBytes = static_cast<size_t>(outWidth) * kFloatRGBAPixelBytes;
    const bool outputOnDevice = isDeviceMemory(output.getPixelData());
    const bool sourceOnDevice = source && isDeviceMemory(source->getPixelData());
    const bool anyDevice = outputOnDevice || sourceOnDevice;

    // One cleared row, in the output's memory kind, to blank what the source does not cover.
    std::vector<float> zeros(static_cast<size_t>(outWidth) * 4, 0.0f);
    bool ok = true;
    for (int y = outBounds.y1; y < outBounds.y2 && ok; ++y) {
        char* dstRow = static_cast<char*>(output.getPixelAddress(outBounds.x1, y));
        ok = copyBytes(dstRow, zeros.data(), outRowBytes, outputOnDevice);
        if (!ok || !source) continue;
        const OfxRectI& inBounds = source->getBounds();
        if (y < inBounds.y1 || y >= inBounds.y2) continue;
        const int x1 = std::max(outBounds.x1, inBounds.x1);
        const int x2 = std::min(outBounds.x2, inBounds.x2);
        if (x1 >= x2) continue;
        ok = copyBytes(output.getPixelAddress(x1, y), source->getPixelAddress(x1, y),
                       static_cast<size_t>(x2 - x1) * kFloatRGBAPixelBytes, anyDevice);
    }
    if (anyDevice && cudaStreamSynchronize(nullptr) != cudaSuccess) ok = false;
    if (!ok)
        throw std::runtime_error(std::string("Pass-through copy failed: ") +
                                 cudaGetErrorString(cudaGetLastError()));
}
