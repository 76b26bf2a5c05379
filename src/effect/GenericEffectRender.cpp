// The render action: its checks of the output, and the render itself, which
// binds the images, runs the effect's pipeline runs through the kernel passes
// and the final processing over the host output.

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "HostCudaInterop.h"
#include "common/FrameworkKeys.h"
#include "common/Logger.h"
#include "cuda/StreamOrder.h"
#include "effect/GenericEffect.h"
#include "effect/GenericProcessor.h"
#include "effect/KernelParamsBuilder.h"

namespace {

Logger& log() {
    return *Logger::getInstance();
}

// Four float channels of 4 bytes: a row 1920 pixels wide takes 30720 bytes. checkOutputLayout
// holds the output to this size and bindInputs holds each image it binds to it, so both must
// change together with any new pixel format.
constexpr int kFloatRGBAPixelBytes = 16;
constexpr const char* kPlatformCuda = "cuda";
constexpr const char* kPlatformMetal = "metal";
constexpr const char* kPlatformOpenCL = "opencl";
// Marks an execution count that is read from a parameter: "param:loops" takes the value of the
// parameter "loops" at the render time. See executionCount.
constexpr const char* kParamCountPrefix = "param:";

// Counts a render in progress for as long as it runs, however it leaves.
class ActiveRenderCount {
  public:
    // The atomic increment returns the new total, so a render keeps the number it got on entry:
    // the first gets 1, and one that enters while the first still runs gets 2.
    explicit ActiveRenderCount(std::atomic<int>& counter) : counter(counter), count(++counter) {}
    ~ActiveRenderCount() { --counter; }
    ActiveRenderCount(const ActiveRenderCount&) = delete;
    ActiveRenderCount& operator=(const ActiveRenderCount&) = delete;
    int value() const { return count; }

  private:
    std::atomic<int>& counter;
    // A snapshot from construction; it does not follow the counter when other renders enter or
    // leave.
    const int count;
};

// Clears the render's borrowed buffer manager however the render leaves.
class ActiveManagerReset {
  public:
    // Holds a reference to the caller's pointer, not a copy of its value, so a manager assigned
    // after this guard was built is cleared too.
    explicit ActiveManagerReset(RenderBufferManager*& manager) : manager(manager) {}
    ~ActiveManagerReset() { manager = nullptr; }
    ActiveManagerReset(const ActiveManagerReset&) = delete;
    ActiveManagerReset& operator=(const ActiveManagerReset&) = delete;

  private:
    RenderBufferManager*& manager;
};

bool hasKernelFor(const std::vector<XMLEffectDefinition::KernelDef>& kernels, const char* platform) {
    for (const XMLEffectDefinition::KernelDef& kernel : kernels)
        if (kernel.platform == platform) return true;
    return false;
}

// Covers both layouts of a definition. With processes, one kernel for the platform in one of them
// is enough; without processes, the definition's own kernel list decides.
bool definitionHasKernels(const XMLEffectDefinition& definition, const char* platform) {
    const std::vector<XMLEffectDefinition::PipelineDef>& processes = definition.getPipelines();
    if (processes.empty()) return !definition.getKernelsForPlatform(platform).empty();
    for (const XMLEffectDefinition::PipelineDef& process : processes)
        if (hasKernelFor(process.kernels, platform)) return true;
    return false;
}

// time x 24 truncated toward zero, saturating at the int range (0 for NaN).
int frameAt24(double time) {
    const double frame = time * 24.0;
    if (std::isnan(frame)) return 0;
    if (frame >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (frame <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(frame);
}

// Uses the steady clock, so a change of the system time cannot distort the result. Fractions are
// dropped: 1.9 ms is reported as 1.
long long millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// The output must be float RGBA whose rows hold the whole width: rows stored
// downwards (negative row bytes) are accepted as the support library allows
// them, rows shorter than a row are not, since every pass and copy writes
// width x 16 bytes per row.
void checkOutputLayout(const OFX::Image& output, int width) {
    // Widened before the multiplication, so a very large width cannot overflow int and slip past
    // the comparison.
    const long long row = static_cast<long long>(width) * kFloatRGBAPixelBytes;
    const long long rowBytes = output.getRowBytes();
    if (output.getPixelData() && output.getPixelBytes() == kFloatRGBAPixelBytes &&
        std::llabs(rowBytes) >= row)
        return;
    log().logMessage(LOG_ERROR,
                     "Output image refused: %d bytes per pixel, %lld row bytes for a width of %d (pixels %p)",
                     output.getPixelBytes(), rowBytes, width, output.getPixelData());
    OFX::throwSuiteStatusException(kOfxStatErrImageFormat);
}

// Without a usable CUDA device or driver every render fails at its first
// CUDA call, with that call's error; the first such failure in the process
// says what the machine lacks.
void explainMissingDevice() {
    static std::atomic<bool> explained{false};
    if (explained.load()) return;
    int devices = 0;
    const cudaError_t error = cudaGetDeviceCount(&devices);
    // Clears an error the probe itself may have left, so that a later check does not take it for
    // its own.
    cudaGetLastError();
    // A device was found, so the failure had another cause. The flag stays unset, and a later
    // failure probes again.
    if (error == cudaSuccess && devices > 0) return;
    // The exchange lets a single thread through when several renders fail at the same moment; the
    // load above just spares later failures the probe.
    if (explained.exchange(true)) return;
    log().logMessage(LOG_ERROR,
                     "No usable CUDA device or driver (%s): every render fails until this machine has a "
                     "CUDA-capable GPU and a driver recent enough for this plug-in",
                     error == cudaSuccess ? "no device" : cudaGetErrorString(error));
}

}  // namespace

// Makes the checks that need no image, then hands over to setupAndProcess. Parameters and dropdown
// entries are prepared first, because the render reads parameter values. Each refusal throws a
// suite status, so the host receives a specific error code.
void GenericEffect::render(const OFX::RenderArguments& args) {
    // A host asks for a CUDA render only where the plug-in declared CUDA
    // support; a build that cannot use the host's CUDA images (the CPU
    // flavour) declares none, and refuses before it reads any image.
    if (args.isEnabledCudaRender && !va::canUseHostCuda()) {
        log().logMessage(
            LOG_ERROR,
            "CUDA render refused: this build renders on the CPU from host memory and cannot use the "
            "host's CUDA images or stream");
        OFX::throwSuiteStatusException(kOfxStatErrUnsupported);
    }
    bool needFetch = false;
    {
        // The lock covers just the look at the map. The fetch below starts after it is released,
        // so fetchParametersLazily is not entered with paramMutex held; a std::mutex must not be
        // locked twice by one thread.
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
    // Tests the format the clip declares, before an image is fetched. The layout of the actual
    // image, its pixel size and row bytes, is tested later by checkOutputLayout.
    if (output->getPixelDepth() != OFX::eBitDepthFloat ||
        output->getPixelComponents() != OFX::ePixelComponentRGBA) {
        log().logMessage(LOG_ERROR, "Unsupported pixel format");
        OFX::throwSuiteStatusException(kOfxStatErrUnsupported);
    }
    setupAndProcess(args);
}

// Replaces the given stream with the plug-in's own when the host is in CUDA fallback and that
// stream exists; otherwise the argument comes back unchanged, null included. Until
// runSinglePipeline has created the stream, callers therefore get the host's.
void* GenericEffect::selectCudaStream(void* stream) const {
    if (hostCaps.cudaFallback && ownsPluginStream) return pluginStream.get();
    return stream;
}

// The same rule for callers that hold a typed stream. Both overloads must choose alike, or steps
// of one frame would be queued on different streams.
cudaStream_t GenericEffect::selectCudaStream(cudaStream_t stream) const {
    if (hostCaps.cudaFallback && ownsPluginStream) return pluginStream.get();
    return stream;
}

// Renders one frame under renderMutex. The steps build on each other: the output gives the frame
// size, the size gives the buffers, the buffers and inputs fill the maps, and the pipeline runs
// read the maps. Final processing then works on the host output, and the last step copies that
// result for later frames. A failure at any step leaves through the catch block and is thrown on
// to the caller.
void GenericEffect::setupAndProcess(const OFX::RenderArguments& args) {
    // Counted before renderMutex is taken, so a render that is still waiting for the lock counts
    // too. That is what lets the check below notice overlapping calls, although the lock then runs
    // them one after another.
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

    // Serialises the renders of this instance. Members that carry state through a frame, such as
    // activeBufferManager, frameGate, auxInput2Feeds and pluginStreamFollowsHost, are set and read
    // under this lock. The guard on the next line is destroyed first, so the manager pointer is
    // cleared while the lock is still held.
    std::lock_guard<std::mutex> renderLock(renderMutex);
    const ActiveManagerReset managerReset(activeBufferManager);
    // Each frame may bring a different host stream with new work on it, so the first forced CUDA
    // pass of this frame has to wait for it again.
    pluginStreamFollowsHost = false;
    try {
        const double time = args.time;
        const double scaleX = args.renderScale.x;
        const double scaleY = args.renderScale.y;

        // 1. The output and the frame size.
        OFX::Clip* outputClip = nullptr;
        {
            std::lock_guard<std::mutex> lock(paramMutex);
            auto it = clips.find(FrameworkKeys::kOutputKey);
            if (it != clips.end()) outputClip = it->second;
        }
        std::unique_ptr<OFX::Image> output(outputClip ? outputClip->fetchImage(time) : nullptr);
        if (!output) throw std::runtime_error("Failed to fetch output image");
        const OfxRectI outputBounds = output->getBounds();
        // The bounds are half-open: x1 = 10 and x2 = 1930 give a width of 1920.
        const int width = outputBounds.x2 - outputBounds.x1;
        const int height = outputBounds.y2 - outputBounds.y1;
        // Has to precede the use of the pixel pointer and row bytes below, as the passes write
        // through them without testing them again here.
        checkOutputLayout(*output, width);
        float* outputPixels = static_cast<float*>(output->getPixelData());
        const int outputRowBytes = output->getRowBytes();

        // 2. Default and resource textures, once per instance.
        bool defaultsMade = false;
        {
            std::lock_guard<std::mutex> lock(textureMutex);
            defaultsMade = defaultTexturesCreated;
        }
        if (!defaultsMade) {
            log().logMessage(LOG_INFO, "Creating default textures for noinput feature");
            // A failure is logged and the render goes on. It matters only if an input without an
            // image needs one of these textures, and bindInputs checks for that case and throws.
            if (createDefaultTextures(width, height))
                log().logMessage(LOG_INFO, "Default textures created successfully");
            else
                log().logMessage(LOG_ERROR, "Failed to create default textures");
        }
        if (!resourcesLoaded) {
            log().logMessage(LOG_DEBUG, "[setupAndProcess] Loading bundled resources");
            if (!loadBundledResources(selectCudaStream(args.pCudaStream), nullptr))
                log().logMessage(LOG_ERROR, "Failed to load bundled resources");
        }

        // 3. The platform.
        const char* platform = kPlatformOpenCL;
        if (args.isEnabledCudaRender) {
            platform = kPlatformCuda;
        } else if (args.isEnabledMetalRender) {
            platform = kPlatformMetal;
        } else if (definitionHasKernels(definition, kPlatformCuda) &&
                   !definitionHasKernels(definition, kPlatformOpenCL)) {
            log().logMessage(
                LOG_INFO,
                "Host doesn't report CUDA support, but plugin has CUDA kernels - using CUDA fallback");
            platform = kPlatformCuda;
        }

        // 4. The buffer manager and the frame buffers.
        activeBufferManager = getOrCreateBufferMgr(outputPixels, width, height);
        log().logMessage(LOG_DEBUG, "Phase B: Using buffer pool for dstImgBuffer=%p (pool size=%zu)",
                         static_cast<void*>(outputPixels), bufferPoolSize());
        allocateOutputBuffers(width, height);
        allocateAccumulationBuffers(width, height, scaleX, scaleY);
        prepareDeviceBuffers(width, height, time);

        // 5. Images, textures, connections and values.
        RenderMaps maps;
        maps.images[FrameworkKeys::kOutputKey] = output.get();
        // Owns the input images, while the maps hold plain pointers to them. It must live until
        // the runs and the final processing are done, since the blend source below points into one
        // of these images.
        std::map<std::string, std::unique_ptr<OFX::Image>> fetched;
        const OFX::Image* firstSource = bindInputs(args, maps, fetched);

        // Set back for each frame, so that a selector that cannot be read leaves 0 and not the
        // choice of an earlier frame.
        auxInput2Feeds = 0;
        // Routing needs all three conditions: a host that may cap auxiliary inputs, the general
        // context, and more than two inputs. A definition with two inputs leaves it off, one with
        // three can turn it on.
        auxRoutingActive = hostCaps.mayCapAuxInputs && getContext() == OFX::eContextGeneral &&
                           definition.getInputs().size() > 2;
        if (auxRoutingActive) {
            // A missing or unreadable selector does not fail the render: the error is logged at
            // debug level and the value stays at 0.
            try {
                if (OFX::ChoiceParam* selector = fetchChoiceParam(FrameworkKeys::kAuxInput2Feeds))
                    selector->getValueAtTime(time, auxInput2Feeds);
            } catch (const std::exception& e) {
                log().logMessage(LOG_DEBUG, "Aux routing: could not read _aux_input2_feeds selector: %s",
                                 e.what());
            }
        }

        log().logMessage(LOG_DEBUG, "Images: %d, Textures: %d (base inputs only)",
                         static_cast<int>(maps.images.size()), static_cast<int>(maps.textures.size()));
        std::map<std::string, cudaTextureObject_t> bufferTextures;
        addBufferTextures(bufferTextures);
        if (bufferTextures.count(FrameworkKeys::kEffectOutput) != 0)
            log().logMessage(LOG_DEBUG,
                             "Phase 3a.3: Using %d cached CUDA texture objects (effectOutput + %d pipelines)",
                             static_cast<int>(pipelineOutputTextures.size()) + 1,
                             static_cast<int>(pipelineOutputTextures.size()));
        for (const auto& entry : bufferTextures) {
            // A CUDA texture object is an integer handle, carried here in a void pointer as for
            // the inputs. These entries are added after bindInputs, so a buffer texture replaces
            // an input texture of the same name.
            maps.textures[entry.first] = reinterpret_cast<void*>(entry.second);
            if (entry.first.rfind(FrameworkKeys::kAccumulationPrefix, 0) == 0)
                log().logMessage(LOG_DEBUG, "Added accumulation buffer '%s' to texture map",
                                 entry.first.c_str());
        }
        log().logMessage(LOG_DEBUG, "Final texture count: %d", static_cast<int>(maps.textures.size()));

        readParameterValues(time, maps.values);

        // 6. Audio.
        // The render fills its own copy of the monitor record and publishes
        // it whole for the overlay.
        AudioVisualizerData monitor = getVisualizerData();
        // Has to follow readParameterValues, which assigns a value under each parameter's name and
        // would overwrite whatever the audio step had put there.
        applyRenderAudio(maps.values, time, monitor);
        setVisualizerData(monitor);

        // The accumulation gate, once per frame before the first run: a copy
        // that a process makes during the frame must neither turn the frame's
        // forced copy (first frame, backwards jump) into a strobed one nor
        // show the later runs a history that the frame has not copied yet.
        frameGate = evaluateAccumulationGate(time, scaleX, scaleY);

        // 7. The pipeline loop.
        const int effectExecutions = executionCount(definition.getEffectExecutions(), time, true);
        // With the monitor shown and no dimmed effect behind it, the effect would not be seen, so
        // the runs are skipped. Final processing still takes place and receives the monitor
        // record.
        const bool monitorBypass = monitor.showMonitor != 0 && monitor.showDimmedEffect == 0;
        const std::vector<XMLEffectDefinition::PipelineDef>& processes = definition.getPipelines();
        // A definition without processes counts as one, which gives its single run the position 0
        // of 1.
        const int processCount = processes.empty() ? 1 : static_cast<int>(processes.size());
        // Becomes true once a run has written the host image. It is tested after the loop, because
        // skipped processes can leave the loop without an error and without a frame.
        bool hostOutputWritten = false;
        auto runFailed = [](const std::string& process) {
            return std::runtime_error("Pipeline '" + process + "' did not write its output");
        };

        if (monitorBypass) {
            log().logMessage(LOG_DEBUG,
                             "Audio visualizer active (no dimmed backdrop) — bypassing effect pipeline");
        } else {
            // Three nested levels: the whole effect, its processes, and the repeats of each
            // process. With two effect executions over two processes of one and three repeats
            // there are eight runs; the first seven write to the processes' own buffers and the
            // eighth to the host image.
            for (int e = 0; e < effectExecutions; ++e) {
                if (effectExecutions > 1)
                    log().logMessage(LOG_DEBUG, "Effect execution %d/%d starting", e + 1, effectExecutions);
                const auto start = std::chrono::steady_clock::now();
                const bool lastEffectExecution = e == effectExecutions - 1;

                if (!processes.empty()) {
                    log().logMessage(LOG_DEBUG, "Phase 3a.4: Multi-pipeline loop - %zu pipelines",
                                     processes.size());
                    for (int p = 0; p < processCount; ++p) {
                        const XMLEffectDefinition::PipelineDef& process = processes[static_cast<size_t>(p)];
                        std::vector<XMLEffectDefinition::KernelDef> kernels;
                        // Kernels are picked by platform for each process and keep the order of
                        // the definition.
                        for (const XMLEffectDefinition::KernelDef& kernel : process.kernels)
                            if (kernel.platform == platform) kernels.push_back(kernel);
                        if (kernels.empty()) {
                            log().logMessage(LOG_ERROR,
                                             "Phase 3a.4: Pipeline %d '%s' has no kernels for %s - skipping",
                                             p, process.name.c_str(), platform);
                            continue;
                        }
                        const int processExecutions = executionCount(process.executions, time, false);
                        log().logMessage(LOG_DEBUG,
                                         "🚀 Executing pipeline %d/%zu '%s' (%zu kernels, %d "
                                         "pipeline_executions from '%s')",
                                         p + 1, processes.size(), process.name.c_str(), kernels.size(),
                                         processExecutions, process.executions.c_str());
                        // Tells the accumulation copy where the process left its latest result: in
                        // the host image or in its own buffer.
                        bool lastWroteHost = false;
                        for (int k = 0; k < processExecutions; ++k) {
                            if (processExecutions > 1)
                                log().logMessage(
                                    LOG_DEBUG, "🔁 Pipeline '%s' iteration %d/%d (effect iter %d/%d)",
                                    process.name.c_str(), k + 1, processExecutions, e + 1, effectExecutions);
                            // True for a single combination: last effect execution, last process,
                            // last repeat. The test goes by the position in the definition, so
                            // when the last process is skipped no earlier one takes its place.
                            const bool toHost =
                                lastEffectExecution && p == processCount - 1 && k == processExecutions - 1;
                            float* target = outputPixels;
                            int targetRowBytes = outputRowBytes;
                            if (toHost) {
                                log().logMessage(LOG_DEBUG,
                                                 "CUDA Pipeline %d: Writing to _dstImg (final output)", p);
                            } else {
                                // The repeats of a process share one buffer, so each repeat
                                // replaces the result of the one before. The row bytes must change
                                // along with the pointer, since the buffer's pitch can differ from
                                // the host's row bytes.
                                target = pipelineOutputBuffers[static_cast<size_t>(p)].as<float>();
                                targetRowBytes = static_cast<int>(cachedPitch);
                                log().logMessage(LOG_DEBUG,
                                                 "CUDA Pipeline %d: Writing to pipelineOutput[%d] array (%p)",
                                                 p, p, static_cast<void*>(target));
                            }
                            // The values are assigned by position, so they must keep the order of
                            // the struct's fields: an index counted from zero, then its total, for
                            // process, effect execution and repeat.
                            const RunPosition position{p, processCount,     e, effectExecutions,
                                                       k, processExecutions};
                            if (!runSinglePipeline(kernels, maps, target, targetRowBytes, width, height, args,
                                                   position))
                                throw runFailed(process.name);
                            hostOutputWritten = hostOutputWritten || toHost;
                            lastWroteHost = toHost;
                        }
                        // Both axes must be at full scale: a preview at 0.5 skips this copy, so
                        // its smaller picture does not enter the process's history.
                        if (scaleX >= 1.0 && scaleY >= 1.0)
                            copyProcessToAccumulation(process.name, p, lastWroteHost, outputPixels,
                                                      outputRowBytes, args.pCudaStream, time);
                        log().logMessage(LOG_DEBUG, "Phase 3a.4: Pipeline %d '%s' complete (%d executions)",
                                         p, process.name.c_str(), processExecutions);
                    }
                } else {
                    const std::vector<XMLEffectDefinition::KernelDef> kernels =
                        definition.getKernelsForPlatform(platform);
                    log().logMessage(LOG_DEBUG, "Phase 3a.4: Single pipeline (old format) - %zu kernels",
                                     kernels.size());
                    const RunPosition position{0, 1, e, effectExecutions, 0, 1};
                    if (!runSinglePipeline(kernels, maps, outputPixels, outputRowBytes, width, height, args,
                                           position))
                        throw runFailed(definition.getName());
                    hostOutputWritten = true;
                }

                if (effectExecutions < 2)
                    log().logMessage(LOG_DEBUG, "Total pipeline execution: %lldms", millisecondsSince(start));
                else
                    log().logMessage(LOG_DEBUG, "Effect execution %d/%d: pipeline execution took %lldms",
                                     e + 1, effectExecutions, millisecondsSince(start));

                // The copy lets the next effect execution start from what the last process
                // produced. After the final execution there is no reader left, and the result is
                // already in the host image.
                if (!lastEffectExecution) {
                    void* stream = args.pCudaStream;
                    // Without a host stream the passes may have run on the plug-in's own stream
                    // even though the host is not marked as CUDA fallback, a case selectCudaStream
                    // does not cover. Queued on that same stream, the copy starts after the passes
                    // have written their result.
                    if (!stream && ownsPluginStream) stream = pluginStream.get();
                    copyPipelineToEffectOutput(processes.empty() ? 0 : processCount - 1, nullptr,
                                               selectCudaStream(stream));
                }
            }
            // A frame whose last run never reached the host output (the last
            // process has no kernel for the platform) holds no frame.
            if (!hostOutputWritten) throw std::runtime_error("No pipeline run wrote the output image");
        }

        // 8. Final processing over the host output.
        SystemParameters finalParams{};
        finalParams.width = width;
        finalParams.height = height;
        finalParams.frame = frameAt24(time);
        // The reader may have no value to give; the blend is then 1.0.
        const std::optional<double> blend = hostBlendReader(*this)(time);
        finalParams.globalBlend = static_cast<float>(blend ? *blend : 1.0);
        // The blend source, its bounds and its row bytes are all the first
        // fetched input's; an input whose bounds differ is not blended.
        const float* blendSource = nullptr;
        // Stays 0 when no input was bound; the blend source is then null as well.
        int sourceRowBytes = 0;
        if (firstSource) {
            blendSource =
                RenderBufferManager::blendSourceFor(static_cast<const float*>(firstSource->getPixelData()),
                                                    firstSource->getBounds(), outputBounds);
            sourceRowBytes = firstSource->getRowBytes();
        }
        void* finalStream = selectCudaStream(args.pCudaStream);
        log().logMessage(LOG_DEBUG, "Final processing stream: %p", finalStream);
        // The blend source (and the output) are staged on the final stream:
        // when that is the instance's own, it first waits for the host's.
        if (args.isEnabledCudaRender) {
            const cudaError_t ordered = waitForStream(static_cast<cudaStream_t>(finalStream),
                                                      static_cast<cudaStream_t>(args.pCudaStream));
            if (ordered != cudaSuccess) {
                log().logMessage(LOG_ERROR, "Failed to order final processing after the host's stream: %s",
                                 cudaGetErrorString(ordered));
                cudaGetLastError();
                throw std::runtime_error("Failed to apply CUDA final processing");
            }
        }
        // Runs after the pipeline loop and in place on the host output. It gets the same monitor
        // record that was published for the overlay, so the picture and the overlay agree for this
        // frame.
        if (!activeBufferManager->applyFinalProcessing(finalStream, &finalParams, blendSource, outputPixels,
                                                       width, height, sourceRowBytes, outputRowBytes,
                                                       &monitor))
            throw std::runtime_error("Failed to apply CUDA final processing");

        // 9. End of frame.
        copyOutputToAccumulation(outputPixels, outputRowBytes, args.pCudaStream, time, scaleX, scaleY);
    } catch (const std::exception& e) {
        log().logMessage(LOG_ERROR, "ERROR in setupAndProcess: %s", e.what());
        explainMissingDevice();
        // Work a failed step left queued must finish while the objects it
        // reads still exist: the next render may replace them.
        if (ownsPluginStream) cudaStreamSynchronize(pluginStream.get());
        if (args.pCudaStream) cudaStreamSynchronize(static_cast<cudaStream_t>(args.pCudaStream));
        // Clears the thread's pending CUDA error, which could otherwise be reported by an
        // unrelated call in the next render.
        cudaGetLastError();
        // Rethrows the original object, not a copy cut down to std::exception, so a suite status
        // thrown by checkOutputLayout reaches the caller with its code.
        throw;
    }
}

// Fills the image, texture and connection maps and returns the first image bound, or null if there
// was none; the caller uses it as the blend source. The images belong to fetched, so the returned
// pointer is valid for as long as that map keeps them.
OFX::Image* GenericEffect::bindInputs(const OFX::RenderArguments& args, RenderMaps& maps,
                                      std::map<std::string, std::unique_ptr<OFX::Image>>& fetched) {
    const double time = args.time;
    const cudaStream_t hostStream = static_cast<cudaStream_t>(args.pCudaStream);
    OFX::Image* firstSource = nullptr;
    // The lock is held for the lookup alone and is free again before the clip is asked for an
    // image. An unknown name gives null.
    auto clipNamed = [this](const std::string& name) -> OFX::Clip* {
        std::lock_guard<std::mutex> lock(paramMutex);
        auto it = clips.find(name);
        return it == clips.end() ? nullptr : it->second;
    };
    // Binds a fetched image's texture; an input the kernels cannot read would
    // render as black, so a failed binding fails the render.
    auto bind = [&](const std::string& name, OFX::Image* image) {
        // The order of binding decides: in a transition this is the source-from image if there is
        // one, otherwise the source-to image.
        if (!firstSource) firstSource = image;
        if (image->getPixelBytes() != kFloatRGBAPixelBytes)
            throw std::runtime_error("Input " + name + " is not 32-bit float RGBA");
        const OfxRectI& bounds = image->getBounds();
        const cudaTextureObject_t texture =
            bindInputTexture(name, static_cast<float*>(image->getPixelData()), image->getRowBytes(),
                             bounds.x2 - bounds.x1, bounds.y2 - bounds.y1, hostStream);
        if (texture == 0) throw std::runtime_error("Failed to bind input texture: " + name);
        maps.textures[name] = reinterpret_cast<void*>(texture);
    };

    // A transition has two fixed clips and returns early, so the definition's inputs and the check
    // of default textures below do not apply to it.
    if (isTransition()) {
        log().logMessage(LOG_DEBUG, "Fetching transition clip images");
        for (const char* name : {FrameworkKeys::kSourceFromClip, FrameworkKeys::kSourceToClip}) {
            OFX::Clip* clip = clipNamed(name);
            if (!clip || !clip->isConnected()) continue;
            maps.connections[name] = true;
            // The reference stays valid while further inputs are added, since inserting into a
            // std::map does not move its existing elements.
            std::unique_ptr<OFX::Image>& image = fetched[name];
            image.reset(clip->fetchImage(time));
            maps.images[name] = image.get();
            if (image) bind(name, image.get());
            log().logMessage(LOG_DEBUG, "Fetched %s image", name);
        }
        auto imageOf = [&](const char* name) -> void* {
            auto it = maps.images.find(name);
            return it == maps.images.end() ? nullptr : static_cast<void*>(it->second);
        };
        log().logMessage(LOG_DEBUG, "Transition inputs: SourceFrom=%p, SourceTo=%p",
                         imageOf(FrameworkKeys::kSourceFromClip), imageOf(FrameworkKeys::kSourceToClip));
        return firstSource;
    }

    for (const XMLEffectDefinition::InputDef& input : definition.getInputs()) {
        const std::string& name = input.name;
        log().logMessage(LOG_DEBUG, "Processing input: %s", name.c_str());
        OFX::Clip* clip = clipNamed(name);
        if (!clip) {
            // A clip that does not exist is an error for a required input and is passed over for
            // an optional one, which then goes to the default texture check below.
            if (!input.optional) throw std::runtime_error("Required input " + name + " not available");
            continue;
        }
        const bool connected = clip->isConnected();
        maps.connections[name] = connected;
        // Only optional inputs stop here. A required input that is not connected still goes on to
        // the fetch, and fails the render there if no image comes back.
        if (input.optional && !connected) {
            log().logMessage(LOG_DEBUG, "Optional input %s not connected", name.c_str());
            continue;
        }
        std::unique_ptr<OFX::Image>& image = fetched[name];
        image.reset(clip->fetchImage(time));
        if (!image) {
            if (!input.optional) {
                log().logMessage(
                    LOG_ERROR,
                    "fetchImage returned NULL for required input '%s' at time %f — aborting render",
                    name.c_str(), time);
                throw std::runtime_error("Failed to fetch input image: " + name);
            }
            log().logMessage(LOG_ERROR,
                             "fetchImage returned NULL for optional input '%s' at time %f — falling back to "
                             "noinput default texture",
                             name.c_str(), time);
            // Takes back the true recorded above, so that the kernels see this input as not
            // connected, in line with the default texture it will read.
            maps.connections[name] = false;
            continue;
        }
        maps.images[name] = image.get();
        bind(name, image.get());
    }

    // An input left without an image reads its default texture; without one
    // the kernels would read black where the definition promised another
    // colour.
    for (const XMLEffectDefinition::InputDef& input : definition.getInputs()) {
        // A texture in the map means the input was bound. For the others this only makes sure that
        // the default exists; nothing is added to the map. Mode 0 asks for no default texture and
        // passes.
        if (maps.textures.count(input.name) != 0) continue;
        const int kind = XMLEffectDefinition::noInputModeToInt(input.noInputMode);
        if (kind != 0 && !getDefaultTexture(kind))
            throw std::runtime_error("No default texture for input " + input.name);
    }
    return firstSource;
}

// Reads each parameter of the definition at the render time, and on the first call also writes the
// values to the log. The dump shows them as they were before applyRenderAudio ran.
void GenericEffect::readParameterValues(double time, ValueMap& values) {
    const std::vector<XMLEffectDefinition::ParameterDef>& parameters = definition.getParameters();
    for (const XMLEffectDefinition::ParameterDef& parameter : parameters)
        values[parameter.name] = getParameterValue(parameter.name, time);
    // Kept per instance, so a long render does not repeat the dump for each frame. The flag needs
    // no lock of its own, because setupAndProcess calls this with renderMutex held.
    if (parameterDumpDone) return;
    parameterDumpDone = true;

    log().logMessage(LOG_INFO, "=== FIRST RENDER PARAMETER DUMP ===");
    for (const XMLEffectDefinition::ParameterDef& parameter : parameters) {
        const char* name = parameter.name.c_str();
        const char* type = parameter.typeWord.c_str();
        auto it = values.find(parameter.name);
        if (it == values.end()) {
            log().logMessage(LOG_INFO, "  %s [%s]: NOT FOUND", name, type);
            continue;
        }
        const ParameterValue& value = it->second;
        float x = 0.0f, y = 0.0f, z = 0.0f;
        switch (parameter.type) {
            case ParameterType::Double:
            case ParameterType::Float:
                log().logMessage(LOG_INFO, "  %s [%s]: %.4f (default=%.4f)", name, type, value.asDouble(),
                                 parameter.defaultValue);
                break;
            case ParameterType::Int:
            case ParameterType::Choice:
                log().logMessage(LOG_INFO, "  %s [%s]: %d (default=%d)", name, type, value.asInt(),
                                 static_cast<int>(parameter.defaultValue));
                break;
            case ParameterType::Bool:
                log().logMessage(LOG_INFO, "  %s [%s]: %s (default=%s)", name, type,
                                 value.asBool() ? "true" : "false", parameter.boolDefault ? "true" : "false");
                break;
            case ParameterType::Vec2:
                value.asVec2(x, y);
                log().logMessage(LOG_INFO, "  %s [%s]: (%.4f, %.4f)", name, type, x, y);
                break;
            case ParameterType::Vec3:
            case ParameterType::Color:
                value.asVec3(x, y, z);
                log().logMessage(LOG_INFO, "  %s [%s]: (%.4f, %.4f, %.4f)", name, type, x, y, z);
                break;
            default:
                log().logMessage(LOG_INFO, "  %s [%s]: (complex type)", name, type);
                break;
        }
    }
    log().logMessage(LOG_INFO, "=== END PARAMETER DUMP ===");
}

// Turns the count given in a definition into a number of runs. Empty text and "1" give 1, "3x"
// gives 3, "abc" and "-4" give 1, "99999999999" gives INT_MAX, and "param:loops" gives the
// parameter's value at this time.
int GenericEffect::executionCount(const std::string& text, double time, bool logParameter) {
    if (text.empty() || text == "1") return 1;
    if (text.rfind(kParamCountPrefix, 0) == 0) {
        const std::string key = text.substr(std::char_traits<char>::length(kParamCountPrefix));
        // The value is returned as the parameter holds it; the lower limit of 1 and the saturation
        // further down apply to literal numbers.
        const int count = getIntParameter(key, time);
        if (logParameter)
            log().logMessage(LOG_DEBUG, "Dynamic effect executions from parameter '%s': %d", key.c_str(),
                             count);
        return count;
    }
    // The leading decimal number, 0 without digits; saturated to the int range.
    const long long count = std::strtoll(text.c_str(), nullptr, 10);
    if (count < 1) return 1;
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

// Makes the plug-in's stream wait for the work the host has queued on its own, so the passes do
// not read images the host is still writing. One wait per frame is enough: later passes go to the
// same stream and so come after it.
void GenericEffect::followHostStream(const OFX::RenderArguments& args) {
    // Without CUDA rendering the host's images are its own memory, which no
    // stream writes.
    if (pluginStreamFollowsHost || !args.isEnabledCudaRender) return;
    const cudaError_t ordered =
        waitForStream(pluginStream.get(), static_cast<cudaStream_t>(args.pCudaStream));
    if (ordered != cudaSuccess) {
        log().logMessage(LOG_ERROR, "Failed to order the kernel passes after the host's stream: %s",
                         cudaGetErrorString(ordered));
        cudaGetLastError();
        throw std::runtime_error("Failed to order the kernel passes after the host's stream");
    }
    // Set only after the wait was queued. If ordering fails, the exception ends the frame with the
    // flag still false.
    pluginStreamFollowsHost = true;
}

// Makes one pass sequence over the given kernels with a processor built for this run alone. What
// lasts between runs, such as the stream, the buffers and the accumulation gate, lives in the
// instance and is handed in here. The result tells whether the output was written; setupAndProcess
// turns false into an error.
bool GenericEffect::runSinglePipeline(const std::vector<XMLEffectDefinition::KernelDef>& kernels,
                                      const RenderMaps& maps, float* output, int rowBytes, int width,
                                      int height, const OFX::RenderArguments& args,
                                      const RunPosition& position) {
    log().logMessage(LOG_DEBUG, "runSinglePipeline: pipeline %d/%d, output=%p, size=%dx%d, kernels=%zu",
                     position.currentPipeline, position.totalPipelines, static_cast<void*>(output), width,
                     height, kernels.size());
    GenericProcessor processor(*this, definition);
    // Either the host image or a process's buffer, as the caller chose; the row bytes belong to
    // that same target.
    processor.setOutputBuffer(output, rowBytes);
    processor.setBufferManager(activeBufferManager);
    processor.setPoolFlushCallback([this](RenderBufferManager* keep) { flushBufferPoolExcept(keep); });
    processor.setKernels(kernels);
    processor.setPipelineContext(position.currentPipeline, position.totalPipelines);
    processor.setExecutionContext(position.currentPipelineExecution, position.totalPipelineExecutions,
                                  position.currentProcessExecution, position.totalProcessExecutions);
    processor.setImages(maps.images);
    processor.setParameters(maps.values);
    processor.setTextures(maps.textures);
    processor.setConnectionStatus(maps.connections);
    processor.setAuxInput2Feeds(auxInput2Feeds);
    processor.setAuxRoutingActive(auxRoutingActive);
    processor.setGPURenderArgs(args);
    processor.setRenderWindow(args.renderWindow);

    // The host renders from its own memory, with no GPU interface enabled.
    const bool noGpuMode =
        !args.isEnabledCudaRender && !args.isEnabledOpenCLRender && !args.isEnabledMetalRender;
    // CUDA kernels must run although the host may offer no usable CUDA stream, so the CUDA mode is
    // forced on the processor. In the other cases it goes by the render arguments set above.
    if (hasKernelFor(kernels, kPlatformCuda) && (hostCaps.cudaFallback || noGpuMode)) {
        // The stream is created by the first pass that needs it and kept for the instance. After a
        // failed attempt ownsPluginStream stays false, so the next pass tries again.
        if (!ownsPluginStream) {
            log().logMessage(LOG_INFO,
                             "CUDA fallback path entered — RAW render args: isEnabledCudaRender=%d, "
                             "isEnabledOpenCLRender=%d, isEnabledMetalRender=%d, pCudaStream=%p",
                             args.isEnabledCudaRender, args.isEnabledOpenCLRender, args.isEnabledMetalRender,
                             args.pCudaStream);
            const cudaError_t error = createStream(pluginStream, cudaStreamNonBlocking);
            if (error != cudaSuccess) {
                // The failure is handled here by using the default stream, so its error is cleared
                // and not left for later CUDA checks to find.
                cudaGetLastError();
                log().logMessage(LOG_ERROR,
                                 "cudaStreamCreateWithFlags failed (%d) — falling back to default stream",
                                 static_cast<int>(error));
                pluginStream.reset();
            } else {
                ownsPluginStream = true;
                log().logMessage(
                    LOG_INFO,
                    "Created plugin-owned CUDA stream %p (non-blocking, avoids default stream deadlock)",
                    static_cast<void*>(pluginStream.get()));
            }
        }
        log().logMessage(LOG_DEBUG, "Forcing CUDA render mode (stream=%p)",
                         static_cast<void*>(pluginStream.get()));
        if (ownsPluginStream) {
            // The wait must be queued before the processor adds its work to this stream; queued
            // afterwards, it would no longer hold that work back.
            followHostStream(args);
            processor.forceCudaRenderWithStream(pluginStream.get());
        } else {
            processor.forceCudaRender();
        }
    }

    BundledResources resources{};
    populateBundledResources(resources);
    processor.setBundledResources(resources);
    processor.setDeviceBuffers(deviceBuffers);

    // Taken from the gate evaluated once for the frame, so every run of the frame sees the same
    // accumulation time and strobe state, even after a process has copied its result in between.
    processor.setAccumulationState(frameGate.valid, frameGate.lastAccumulatedTime);
    processor.setStrobeState(frameGate.strobeState);

    log().logMessage(LOG_DEBUG, "runSinglePipeline: calling processor->process()");
    // Everything the processor uses has been set above; a new setting has to be added before this
    // call to have an effect on the run.
    processor.process();
    log().logMessage(LOG_DEBUG, "runSinglePipeline: complete");
    return processor.wroteOutput();
}
