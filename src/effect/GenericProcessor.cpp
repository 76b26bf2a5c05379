/*
 * Renders one effect into an output buffer by chaining CUDA kernel passes, with a CPU path that
 * copies a source image instead. The setters only store state and must run before processing
 * starts; recordState() gathers that state for the create* methods, which build the parameter
 * structs handed to the kernels. On CUDA, passes go through the arrays and surfaces of the buffer
 * manager, and the last result is then copied to the output buffer. outputWritten tells whether a
 * run delivered its image: the GPU entry points clear it first, and it turns true only once a copy
 * to the output has finished.
 */
#include "effect/GenericProcessor.h"

#include <cuda_runtime.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>

#include "common/FrameworkKeys.h"
#include "common/Logger.h"
#include "effect/GenericEffect.h"

namespace {

using RenderBufferManagerCUDA::kPixelBytes;
// Used both to pick kernels from the definition and to match the platform argument of
// callGenericKernel(); that match is by exact text, so "CUDA" would not be accepted.
constexpr const char* kCudaPlatform = "cuda";
constexpr const char* kMetalPlatform = "metal";

Logger& log() {
    return *Logger::getInstance();
}

long long elapsedMicroseconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// Whole milliseconds, rounded down: a step of 900 μs is logged as 0 ms. The steady clock keeps the
// result from going negative when the system time is changed.
long long elapsedMilliseconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// The element count of the device buffer named `name`; 0 when there is none.
int elementCountOf(const DeviceBuffers& buffers, const std::string& name) {
    // The stored count is capped at the array's capacity, so a larger value can't lead the loop
    // past the last entry; a negative count gives no iterations.
    const int count = std::min<int>(buffers.count, MAX_DEVICE_BUFFERS);
    for (int i = 0; i < count; ++i) {
        const DeviceBufferEntry& entry = buffers.buffers[i];
        // Entries without a name are skipped, because comparing a std::string with a null pointer
        // is undefined. With duplicate names the first entry wins. A matching entry that has zero
        // elements gives the same result as no match.
        if (entry.name && name == entry.name) return entry.elementCount;
    }
    return 0;
}

// The runtime's memory type of a pointer, as the log lines that show it;
// nothing, with the runtime's error logged and cleared, when the query fails.
std::optional<int> memoryTypeOf(const void* pointer) {
    cudaPointerAttributes attributes{};
    const cudaError_t error = cudaPointerGetAttributes(&attributes, pointer);
    if (error != cudaSuccess) {
        log().logMessage(LOG_ERROR, "cudaPointerGetAttributes failed: %s", cudaGetErrorString(error));
        // The runtime remembers the last error per host thread. Reading it here resets it, so that
        // a later check on this thread doesn't blame its own call for this failed query.
        cudaGetLastError();
        return std::nullopt;
    }
    return static_cast<int>(attributes.type);
}

}  // namespace

GenericProcessor::GenericProcessor(OFX::ImageEffect& effect, const XMLEffectDefinition& definition)
    : OFX::ImageProcessor(effect), definition(definition) {
    log().logMessage("GenericProcessor created for effect: %s", definition.getName().c_str());
}

// The map is copied but the images stay the caller's, so they must outlive the processing. A map
// without the output key leaves the destination image as it was set before.
void GenericProcessor::setImages(const std::map<std::string, OFX::Image*>& imageMap) {
    images = imageMap;
    auto output = images.find(FrameworkKeys::kOutputKey);
    if (output != images.end()) setDstImg(output->second);
    log().logMessage("GenericProcessor: Set %d images", static_cast<int>(images.size()));
}

void GenericProcessor::setParameters(const std::map<std::string, ParameterValue>& values) {
    parameterValues = values;
    log().logMessage("GenericProcessor: Set %d parameters", static_cast<int>(parameterValues.size()));
}

void GenericProcessor::setTextures(const std::map<std::string, void*>& textureMap) {
    textures = textureMap;
    log().logMessage("GenericProcessor: Set %d texture objects", static_cast<int>(textures.size()));
}

void GenericProcessor::setConnectionStatus(const std::map<std::string, bool>& connections) {
    connectionStatus = connections;
    log().logMessage("GenericProcessor: Set connection status for %d inputs",
                     static_cast<int>(connectionStatus.size()));
}

void GenericProcessor::setAuxInput2Feeds(int target) {
    auxInput2Feeds = target;
    log().logMessage("GenericProcessor: Input 2 feeds aux source index %d", target);
}

void GenericProcessor::setAuxRoutingActive(bool active) {
    auxRoutingActive = active;
}

// Keeps a copy of the arguments for recordState(), which passes a null pointer until this has been
// called. The base class also takes its GPU flags and stream from these arguments, so
// forceCudaRender() and forceCudaRenderWithStream() have to come after this call or their choice
// is overwritten.
void GenericProcessor::setGPURenderArgs(const OFX::RenderArguments& args) {
    renderArgs = args;
    hasRenderArgs = true;
    OFX::ImageProcessor::setGPURenderArgs(args);
}

// The base class picks the process method by these flags, so the other two are cleared to leave
// CUDA as the single GPU choice. The stream is left alone; use forceCudaRenderWithStream() to
// replace it as well.
void GenericProcessor::forceCudaRender() {
    _isEnabledCudaRender = true;
    _isEnabledOpenCLRender = false;
    _isEnabledMetalRender = false;
}

void GenericProcessor::forceCudaRenderWithStream(void* stream) {
    forceCudaRender();
    _pCudaStream = stream;
}

void GenericProcessor::setRenderWindow(const OfxRectI& window) {
    OFX::ImageProcessor::setRenderWindow(window);
}

// The pointer is stored without taking ownership and must stay valid through processImagesCUDA(),
// which refuses to run when it is null.
void GenericProcessor::setBufferManager(RenderBufferManager* manager) {
    bufferManager = manager;
}

// Optional. It is called at most once per CUDA run, after the first buffer initialization fails,
// and should release enough memory for the second try to succeed.
void GenericProcessor::setPoolFlushCallback(std::function<void(RenderBufferManager*)> callback) {
    poolFlushCallback = std::move(callback);
}

// A non-null buffer takes the place of the destination image's pixels, with rowBytes as its
// stride. The destination image is still needed, because width and height are taken from its
// bounds. Null switches back to the image's own pixels and stride.
void GenericProcessor::setOutputBuffer(float* buffer, int rowBytes) {
    outputBuffer = buffer;
    outputRowBytes = rowBytes;
}

// An empty list doesn't mean "run nothing": processImagesCUDA() then falls back to the CUDA
// kernels of the definition.
void GenericProcessor::setKernels(const std::vector<XMLEffectDefinition::KernelDef>& kernelList) {
    kernels = kernelList;
}

void GenericProcessor::setPipelineContext(int processIndex, int processCount) {
    currentPipeline = processIndex;
    totalPipelines = processCount;
}

void GenericProcessor::setExecutionContext(int pipelineExecution, int pipelineExecutions,
                                           int processExecution, int processExecutions) {
    currentPipelineExecution = pipelineExecution;
    totalPipelineExecutions = pipelineExecutions;
    currentProcessExecution = processExecution;
    totalProcessExecutions = processExecutions;
}

void GenericProcessor::setBundledResources(const BundledResources& resources) {
    bundledResources = resources;
}

void GenericProcessor::setDeviceBuffers(const DeviceBuffers& buffers) {
    deviceBuffers = buffers;
}

void GenericProcessor::setAccumulationState(bool valid, double lastTime) {
    accumulationValid = valid;
    lastAccumulatedTime = lastTime;
}

void GenericProcessor::setStrobeState(bool state) {
    strobeState = state;
}

void GenericProcessor::setKernelLookup(KernelPassLookup lookup) {
    kernelLookup = lookup;
}

// Builds a snapshot that mixes copies and pointers. Scalars such as the render window and counters
// are copied, while the definition, render arguments, textures, connections and values point into
// this processor. The result therefore must not outlive the processor, and a setter called in
// between would show through the pointers but not in the copies. The create* methods avoid this by
// building a new one for each call.
KernelRecordState GenericProcessor::recordState() {
    KernelRecordState state;
    state.definition = &definition;
    state.renderArgs = hasRenderArgs ? &renderArgs : nullptr;
    state.frameRate = _effect.getFrameRate();
    // Square pixels are assumed when no destination image is set.
    state.pixelAspect = _dstImg ? _dstImg->getPixelAspectRatio() : 1.0;
    state.renderWindow = _renderWindow;
    state.execution.currentPipeline = currentPipeline;
    state.execution.totalPipelines = totalPipelines;
    state.execution.currentPipelineExecution = currentPipelineExecution;
    state.execution.totalPipelineExecutions = totalPipelineExecutions;
    state.execution.currentProcessExecution = currentProcessExecution;
    state.execution.totalProcessExecutions = totalProcessExecutions;
    state.accumulationValid = accumulationValid;
    state.lastAccumulatedTime = lastAccumulatedTime;
    state.strobeState = strobeState;
    state.textures = &textures;
    state.connections = &connectionStatus;
    state.values = &parameterValues;
    state.auxRoutingActive = auxRoutingActive;
    state.auxInput2Feeds = auxInput2Feeds;

    // The callbacks need the GenericEffect interface, while the base class only holds an
    // OFX::ImageEffect. For another kind of effect the cast gives null, the flag becomes false and
    // the fields set in the block below keep their defaults.
    GenericEffect* instance = dynamic_cast<GenericEffect*>(&_effect);
    state.boundToEffectInstance = instance != nullptr;
    if (instance) {
        state.transitionContext = instance->getContext() == OFX::eContextTransition;
        state.blendAt = hostBlendReader(*instance);
        // The lambda captures the raw instance pointer, so it may be called only while the effect
        // instance exists.
        state.transitionProgressAt = [instance](double time) {
            return instance->getTransitionProgress(time);
        };
        state.readVectorParameter = hostVectorParameterReader(*instance);
        state.defaultTexture = [instance](int kind) { return instance->getDefaultTexture(kind); };
    }
    return state;
}

SystemParameters GenericProcessor::createSystemParameters(int width, int height) {
    // The leading :: selects the free function. Without it the name would resolve to this member,
    // which hides the free one and takes other arguments.
    return ::createSystemParameters(recordState(), width, height);
}

PipelineParameters GenericProcessor::createPipelineParameters() {
    // The name is stored in a member instead of a local, so the string passed on still exists
    // after this method returns.
    effectName = definition.getName();
    return ::createPipelineParameters(effectName);
}

SourceConnections GenericProcessor::createSourceConnections() {
    return ::createSourceConnections(recordState());
}

AnimatedParameters GenericProcessor::createAnimatedParameters() {
    return ::createAnimatedParameters(recordState());
}

void GenericProcessor::processImagesOpenCL() {
    outputWritten = false;
    log().logMessage(LOG_ERROR, "OpenCL no longer supported - use CUDA or Metal");
}

void GenericProcessor::processImagesMetal() {
    outputWritten = false;
}

void GenericProcessor::processImagesCUDA() {
    // Cleared before any check, so every early return below reports that no image was delivered,
    // even if an earlier run of this object succeeded.
    outputWritten = false;
    log().logMessage("GenericProcessor::processImagesCUDA called");

    const std::vector<XMLEffectDefinition::KernelDef> kernelList =
        kernels.empty() ? definition.getKernelsForPlatform(kCudaPlatform) : kernels;
    if (kernelList.empty()) {
        log().logMessage(LOG_ERROR, "No CUDA kernels defined");
        return;
    }
    // Counts are as written: a negative one runs no pass, and the sum
    // saturates instead of overflowing.
    long long passSum = 0;
    // The addition is done in 64 bits and capped after each kernel, so the later cast to int can't
    // overflow. Executions of 3, -2 and 4 add up to 7 passes, which matches the loop below, where
    // the negative count runs zero times.
    for (const XMLEffectDefinition::KernelDef& kernel : kernelList)
        passSum = std::min<long long>(passSum + std::max(kernel.executions, 0), INT_MAX);
    const int totalPasses = static_cast<int>(passSum);
    const int kernelCount = static_cast<int>(kernelList.size());
    log().logMessage("CUDA multi-pass rendering: %d kernels, %d total passes", kernelCount, totalPasses);

    int width = 0, height = 0;
    if (!destinationSize(width, height)) return;

    float* output = outputBuffer;
    // The stride must come from the same place as the pointer: the custom buffer's with the custom
    // buffer, the image's with the image.
    int rowBytes = outputRowBytes;
    if (output) {
        log().logMessage("✓ Custom output buffer: %p (multipipeline path)", static_cast<void*>(output));
    } else {
        output = static_cast<float*>(_dstImg->getPixelData());
        rowBytes = _dstImg->getRowBytes();
        log().logMessage("⚠ Using _dstImg fallback: %p (old path, will be deprecated)",
                         static_cast<void*>(output));
    }

    // 64-bit: the width is the host's.
    const long long expectedRowBytes = static_cast<long long>(width) * kPixelBytes;
    // Bytes at the end of each row that hold no pixels. For 1920 pixels of 16 bytes the packed row
    // is 30720 bytes, so a stride of 30976 gives a padding of 256.
    const long long padding = rowBytes - expectedRowBytes;
    log().logMessage("=== OUTPUT BUFFER INFO ===");
    log().logMessage("📤 Output buffer: Pointer=%p", static_cast<void*>(output));
    log().logMessage("Image dimensions: %dx%d", width, height);
    log().logMessage("Row bytes (actual): %d", rowBytes);
    log().logMessage("Row bytes (expected): %lld", expectedRowBytes);
    log().logMessage("Padding per row: %lld bytes", padding);
    if (const std::optional<int> type = memoryTypeOf(output)) {
        log().logMessage("Memory type: %d (0=unregistered, 1=host, 2=device, 3=managed)", *type);
        log().logMessage("==========================");
    }
    if (rowBytes != expectedRowBytes) {
        log().logMessage(LOG_ERROR, "⚠️  ROW STRIDE MISMATCH DETECTED!");
        log().logMessage(
            LOG_ERROR,
            "⚠️  Kernels assume tightly packed rows, but Resolve uses %lld bytes padding per row",
            padding);
        log().logMessage(LOG_ERROR,
                         "⚠️  This WILL cause illegal memory access! Need to fix kernel indexing.");
    }

    if (!bufferManager) {
        log().logMessage(LOG_ERROR, "No buffer manager provided to GenericProcessor!");
        return;
    }
    // No pass would write the pair: the arrays hold nothing of this run.
    if (totalPasses == 0) {
        log().logMessage(LOG_ERROR, "No kernel executions to run - output not written");
        return;
    }

    // Must succeed before any texture or surface is requested in the pass loop. The total number
    // of passes is needed here, which is why it is summed up before the loop.
    if (!bufferManager->initializeCUDA(width, height, _pCudaStream, output, totalPasses)) {
        if (!poolFlushCallback) {
            log().logMessage(LOG_ERROR, "Failed to initialize CUDA render buffers - aborting");
            return;
        }
        log().logMessage(LOG_ERROR,
                         "CUDA buffer initialization failed (likely OOM) — attempting pool flush recovery");
        // Recovery is tried once: flush, then repeat the same initialization with the same
        // arguments. A second failure ends the run, so a lasting shortage of memory can't cause an
        // endless loop.
        poolFlushCallback(bufferManager);
        if (!bufferManager->initializeCUDA(width, height, _pCudaStream, output, totalPasses)) {
            log().logMessage(
                LOG_ERROR,
                "CUDA buffer initialization failed; pool flush recovery also failed — truly OOM, "
                "aborting render");
            return;
        }
        log().logMessage(LOG_INFO, "Pool flush recovery succeeded — render proceeding");
    }

    // Counts passes across all kernels, unlike e, which restarts for each one. With kernels of 2
    // and 3 executions, the first execution of the second kernel is pass 2, and the last pass is
    // 4.
    int pass = 0;
    bool anyPassRan = false;
    bool passFailed = false;
    for (int k = 0; k < kernelCount; ++k) {
        const XMLEffectDefinition::KernelDef& kernel = kernelList[k];
        log().logMessage("CUDA Kernel %d/%d (%s): %d executions", k + 1, kernelCount, kernel.file.c_str(),
                         kernel.executions);
        for (int e = 0; e < kernel.executions; ++e) {
            // The first pass has no earlier result to read, so its texture handle is 0; later ones
            // ask the buffer manager for the input that belongs to their pass index.
            const cudaTextureObject_t inputTexture = pass == 0 ? 0 : bufferManager->getInputTexture(pass);
            const cudaSurfaceObject_t outputSurface = bufferManager->getOutputSurface(pass);

            // Built anew for each pass, then completed with the loop's own position, which
            // createSystemParameters() isn't given.
            SystemParameters system = createSystemParameters(width, height);
            system.kernelIndex = k;
            system.kernelExecution = e;
            system.kernelExecutions = kernel.executions;
            system.kernelCount = kernelCount;
            system.passIndex = pass;
            system.totalPasses = totalPasses;
            system.dispatchCount = 0;
            if (kernel.dispatch == "count" && !kernel.buffer.empty()) {
                // A count of 0 is logged but doesn't stop the pass; the kernel function still
                // receives it.
                system.dispatchCount = elementCountOf(deviceBuffers, kernel.buffer);
                if (system.dispatchCount == 0)
                    log().logMessage(LOG_ERROR,
                                     "dispatch=\"count\" buffer=\"%s\" not found in device buffers",
                                     kernel.buffer.c_str());
            }
            log().logMessage("Pass %d/%d: Kernel %d, Execution %d", pass + 1, totalPasses, k, e);

            auto setupStart = std::chrono::steady_clock::now();
            const PipelineParameters pipelineParams = createPipelineParameters();
            const long long paramsMicros = elapsedMicroseconds(setupStart);
            setupStart = std::chrono::steady_clock::now();
            const SourceConnections sources = createSourceConnections();
            const long long sourcesMicros = elapsedMicroseconds(setupStart);
            const AnimatedParameters animated = createAnimatedParameters();
            log().logMessage("[TIMING] Setup: params=%lld μs, sources=%lld μs", paramsMicros, sourcesMicros);

            // Looked up separately from the launch to tell a missing kernel from a failing one. A
            // missing kernel doesn't by itself block the output: if one of three is not found and
            // the other two succeed, the final copy still takes place. Note that anyPassRan means
            // "a function was found", not that it succeeded.
            const bool found = kernelLookup && kernelLookup(kernel.file);
            if (found) anyPassRan = true;
            const auto passStart = std::chrono::steady_clock::now();
            const bool passRan = RunGenericCudaKernelPass(
                _pCudaStream, system, pipelineParams, sources, animated, bundledResources, deviceBuffers,
                definition, kernel.file.c_str(), reinterpret_cast<void*>(inputTexture),
                reinterpret_cast<void*>(outputSurface), kernelLookup);
            // A pass whose function exists but failed leaves its surface
            // unwritten: the run's result would not be this frame's.
            if (!passRan && found) passFailed = true;
            log().logMessage("⏱️  %s (exec %d/%d) took: %lldms", kernel.file.c_str(), e + 1,
                             kernel.executions, elapsedMilliseconds(passStart));
            ++pass;
        }
    }

    // Without any pass function no pass wrote the pair: copying it would put
    // another frame's pixels (or uninitialised memory) into the output.
    if (!anyPassRan) {
        log().logMessage(LOG_ERROR, "No pass of this run found its kernel - output not written");
        return;
    }
    if (passFailed) {
        log().logMessage(LOG_ERROR, "A kernel pass of this run failed - output not written");
        return;
    }
    const auto copyStart = std::chrono::steady_clock::now();
    // Gets the total number of passes to find the array written last, and the output's actual
    // stride rather than the packed one, so the copy can place each row correctly.
    if (!bufferManager->copyFinalArrayToBuffer(_pCudaStream, totalPasses, output, width, height, rowBytes)) {
        log().logMessage(LOG_ERROR, "Failed to copy final cudaArray to output buffer");
        return;
    }
    log().logMessage("⏱️  Final copy took: %lldms", elapsedMilliseconds(copyStart));
    outputWritten = true;
}

// Both values are left untouched when there is no destination image, so callers must check the
// result before using them.
bool GenericProcessor::destinationSize(int& width, int& height) const {
    if (!_dstImg) {
        log().logMessage(LOG_ERROR, "No destination image for GenericProcessor");
        return false;
    }
    const OfxRectI& bounds = _dstImg->getBounds();
    // OFX bounds exclude x2 and y2, so the plain difference is the size: x1 = -10 and x2 = 1910
    // give a width of 1920.
    width = bounds.x2 - bounds.x1;
    height = bounds.y2 - bounds.y1;
    return true;
}

// Makes a single launch straight into the output buffer, without the buffer manager, the kernel
// list or the pass loop. The pass fields that processImagesCUDA() fills in are therefore not set
// here, and outputWritten is not changed.
void GenericProcessor::callGenericKernel(const std::string& platform) {
    int width = 0, height = 0;
    if (!destinationSize(width, height)) return;
    float* output = outputBuffer ? outputBuffer : static_cast<float*>(_dstImg->getPixelData());

    if (const std::optional<int> type = memoryTypeOf(output))
        log().logMessage(LOG_ERROR,
                         "Legacy kernel call: output %p, memory type %d (0=unregistered, 1=host, 2=device, "
                         "3=managed)",
                         static_cast<void*>(output), *type);

    const SystemParameters system = createSystemParameters(width, height);
    const PipelineParameters pipelineParams = createPipelineParameters();
    const SourceConnections sources = createSourceConnections();
    const AnimatedParameters animated = createAnimatedParameters();
    if (platform == kCudaPlatform)
        RunGenericCudaKernel(_pCudaStream, system, pipelineParams, sources, animated, definition, output);
    else if (platform == kMetalPlatform)
        RunGenericMetalKernel(_pMetalCmdQ, system, pipelineParams, sources, animated, definition, output);
    else
        log().logMessage(LOG_ERROR, "No legacy kernel launcher for platform: %s", platform.c_str());
}

// Picks the first required input, in the order of the definition, that has an entry in the image
// map. The search ends there even if the stored pointer is null: found is then true with a null
// result, whereas a false found means that no required input had an entry.
OFX::Image* GenericProcessor::cpuSource(bool& found) const {
    found = false;
    for (const XMLEffectDefinition::InputDef& input : definition.getInputs()) {
        if (input.optional) continue;
        auto it = images.find(input.name);
        if (it == images.end()) continue;
        found = true;
        return it->second;
    }
    return nullptr;
}

// Handles just the rows and columns of the window it is given, which can be one slice of the whole
// render window.
void GenericProcessor::multiThreadProcessImages(OfxRectI window) {
    log().logMessage(LOG_ERROR, "🔴 GenericProcessor: CPU fallback called! (GPU unavailable)");
    bool found = false;
    OFX::Image* source = cpuSource(found);
    if (!source || !_dstImg) {
        log().logMessage(LOG_ERROR, "Missing source or destination image for CPU processing");
        return;
    }
    // The copy moves whole float RGBA pixels; another layout on either side
    // would be read or written past its rows.
    if (source->getPixelBytes() != kPixelBytes || _dstImg->getPixelBytes() != kPixelBytes) {
        log().logMessage(LOG_ERROR,
                         "CPU processing needs float RGBA images (source %d, destination %d bytes per pixel)",
                         source->getPixelBytes(), _dstImg->getPixelBytes());
        return;
    }

    // Only the part of each row that the source covers is copied; the rest
    // of the window is cleared, so no pixel of an earlier frame remains.
    const OfxRectI& sourceBounds = source->getBounds();
    // The overlap of window and source columns. If they don't meet, x1 ends up at or beyond x2: a
    // window of 0 to 100 and a source of 200 to 300 give x1 = 200 and x2 = 100, and every row is
    // cleared.
    const int x1 = std::max(window.x1, sourceBounds.x1);
    const int x2 = std::min(window.x2, sourceBounds.x2);
    for (int y = window.y1; y < window.y2; ++y) {
        // Checked once per row so that a cancelled render stops quickly. Returning here skips the
        // line that sets outputWritten.
        if (_effect.abort()) return;
        float* dst = static_cast<float*>(_dstImg->getPixelAddress(window.x1, y));
        // The pixel address is null when the position lies outside the destination's bounds, so
        // such a row has nothing to write.
        if (!dst) continue;
        // Null either when the columns don't overlap or when row y is outside the source; both
        // cases lead to a cleared row.
        const float* src = x1 < x2 ? static_cast<const float*>(source->getPixelAddress(x1, y)) : nullptr;
        if (!src) {
            std::memset(dst, 0, size_t(window.x2 - window.x1) * kPixelBytes);
            continue;
        }
        // Splits the row into three parts that add up to the window's width. For a window of 0 to
        // 100 and a source of 20 to 80, these are 20, 60 and 20 pixels. None can be negative here,
        // since x1 and x2 are clamped to the window and a missing overlap was handled above.
        const size_t before = size_t(x1 - window.x1);
        const size_t inside = size_t(x2 - x1);
        const size_t after = size_t(window.x2 - x2);
        std::memset(dst, 0, before * kPixelBytes);
        // dst is a float pointer and a pixel has four floats, so offsets are multiplied by 4 while
        // sizes use bytes. With 20 pixels before the source, the copy starts at float 80.
        std::memcpy(dst + before * 4, src, inside * kPixelBytes);
        std::memset(dst + (before + inside) * 4, 0, after * kPixelBytes);
    }
    outputWritten = true;
}
