// Effect, pipeline, accumulation and device buffers of the instance: their
// allocation across renders, the accumulation gate and the copies into them.
// Everything here runs on the render thread under renderMutex, or in the
// destructor; these members have no lock of their own.

#include <climits>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "common/Logger.h"
#include "effect/GenericEffect.h"

namespace {

Logger& log() {
    return *Logger::getInstance();
}

// Four float channels of four bytes each. It is the size of one pixel in each frame buffer below,
// and of a row's payload once multiplied by the width.
constexpr size_t kFloat4Bytes = 16;
constexpr double kMiB = 1048576.0;
// The two special forms of a device buffer's count. Any other text goes through std::stoi as a
// literal number in prepareDeviceBuffers.
constexpr const char* kImageCount = "image";
constexpr const char* kParamCountPrefix = "param:";

// Megabytes of a float RGBA frame, for log lines.
double frameMiB(int width, int height) {
    // The cast comes first so that the whole product is computed in double and a large frame
    // cannot overflow int. A 1920x1080 frame gives 33177600 bytes, logged as 31.64 MB.
    return static_cast<double>(width) * height * kFloat4Bytes / kMiB;
}

// The reason a frame size cannot be allocated, or null when it can.
const char* frameSizeProblem(int width, int height) {
    // Callers ask this before they cast the sizes to size_t, where a negative width would turn
    // into an enormous one.
    return width > 0 && height > 0 ? nullptr : "invalid frame size";
}

// Pitch-2D float4 texture over a frame buffer: clamped, linear, normalised.
cudaError_t createFrameTexture(TextureObject& texture, void* buffer, int width, int height, size_t pitch) {
    // The resource only refers to the buffer and does not own it, so the texture has to be dropped
    // before the memory it views. The pitch must be the one the allocation returned, not width
    // times 16.
    cudaResourceDesc resource{};
    resource.resType = cudaResourceTypePitch2D;
    resource.res.pitch2D.devPtr = buffer;
    resource.res.pitch2D.desc = cudaCreateChannelDesc<float4>();
    resource.res.pitch2D.width = static_cast<size_t>(width);
    resource.res.pitch2D.height = static_cast<size_t>(height);
    resource.res.pitch2D.pitchInBytes = pitch;
    cudaTextureDesc description{};
    // Coordinates run from 0 to 1 whatever the frame size, so the centre of column x lies at (x +
    // 0.5) / width. Reads outside that range repeat the edge pixel.
    description.addressMode[0] = description.addressMode[1] = cudaAddressModeClamp;
    description.filterMode = cudaFilterModeLinear;
    description.readMode = cudaReadModeElementType;
    description.normalizedCoords = 1;
    return createTextureObject(texture, resource, description);
}

// A frame buffer of height rows, each width float4 elements, with a pitch
// that pitch-2D textures accept, cleared to zero (the clear is queued on the
// default stream; the caller synchronises it).
cudaError_t allocateFrameBuffer(DeviceBuffer& buffer, size_t& pitch, int width, int height) {
    cudaError_t error = allocatePitchedBuffer(buffer, pitch, static_cast<size_t>(width) * kFloat4Bytes,
                                              static_cast<size_t>(height));
    // The clear covers the row padding too, since it spans pitch times height. New buffers
    // therefore start as transparent black instead of leftover memory.
    if (error == cudaSuccess) error = cudaMemset(buffer.get(), 0, pitch * static_cast<size_t>(height));
    if (error != cudaSuccess) {
        // On failure the caller gets an empty buffer together with the error code. The pending
        // CUDA error is cleared so that a later, unrelated check does not pick it up.
        buffer.reset();
        cudaGetLastError();
    }
    return error;
}

// Bytes per element of a device buffer type, with float3 packed to 12. An unknown type gives 0,
// which prepareDeviceBuffers turns into a zero byte count and so into a failed allocation.
int elementSizeOf(const std::string& type) {
    if (type == "float" || type == "int" || type == "uint32") return 4;
    if (type == "float2" || type == "uint64") return 8;
    if (type == "float3") return 12;
    if (type == "float4") return 16;
    return 0;
}

// A render time as a frame number: truncated toward zero, saturating at the
// int range (0 for NaN), so that a host's odd time cannot overflow.
int frameNumber(double time) {
    // NaN and out-of-range values are handled before the cast because converting them to int is
    // undefined behaviour. In range, 12.9 becomes 12 and -0.5 becomes 0.
    if (std::isnan(time)) return 0;
    if (time >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (time <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(time);
}

// The copy kind for a source: device to device unless the query succeeds
// and says neither device nor managed memory. A failed query only clears
// the error. type receives the queried type.
cudaMemcpyKind accumulationCopyKind(const void* source, cudaMemoryType& type) {
    cudaPointerAttributes attributes{};
    const cudaError_t query = cudaPointerGetAttributes(&attributes, source);
    // The type is set even when the query fails, so a caller may log it without checking anything
    // first.
    type = query == cudaSuccess ? attributes.type : cudaMemoryTypeUnregistered;
    if (query != cudaSuccess) {
        cudaGetLastError();
        return cudaMemcpyDeviceToDevice;
    }
    return attributes.type == cudaMemoryTypeDevice || attributes.type == cudaMemoryTypeManaged
               ? cudaMemcpyDeviceToDevice
               : cudaMemcpyHostToDevice;
}

// Queues the copy of `rows` rows of `rowBytes` bytes into an accumulation
// buffer of `pitch` bytes per row. Row y of the source starts y x
// sourceRowBytes bytes after its row 0: rows stored upwards in memory go in
// one 2D copy, rows stored downwards (negative row bytes, as hosts that keep
// images bottom-up hand them) one row at a time, as the input textures copy
// them, so that row y lands in row y either way. A missing source is
// cudaErrorInvalidValue, rows shorter than rowBytes cudaErrorInvalidPitchValue.
cudaError_t copyIntoAccumulation(void* destination, size_t pitch, const void* source,
                                 long long sourceRowBytes, size_t rowBytes, size_t rows, cudaMemcpyKind kind,
                                 cudaStream_t stream) {
    if (!source) return cudaErrorInvalidValue;
    // Row bytes arrive widened to long long, so negating even the lowest int value is well
    // defined. A stride of zero has a span of 0 and is refused by the next check.
    const long long span = sourceRowBytes < 0 ? -sourceRowBytes : sourceRowBytes;
    if (span < static_cast<long long>(rowBytes)) return cudaErrorInvalidPitchValue;
    // With a positive stride the 2D copy can step through the source by itself. Its pitch argument
    // is unsigned, so a negative stride cannot be passed that way and needs the loop below.
    if (sourceRowBytes > 0)
        return cudaMemcpy2DAsync(destination, pitch, source, static_cast<size_t>(sourceRowBytes), rowBytes,
                                 rows, kind, stream);
    char* to = static_cast<char*>(destination);
    const char* from = static_cast<const char*>(source);
    for (size_t y = 0; y < rows; ++y) {
        // The cast to a signed type keeps the offset negative. With -30720 row bytes, row 2 is
        // read 61440 bytes before row 0 and written 2 x pitch bytes after the start of the
        // destination. Each call copies a single row, so rowBytes serves as its source pitch.
        const cudaError_t error =
            cudaMemcpy2DAsync(to + y * pitch, pitch, from + static_cast<std::ptrdiff_t>(y) * sourceRowBytes,
                              rowBytes, rowBytes, 1, kind, stream);
        // Rows queued before the failure stay queued, so after an error the destination may hold a
        // mix of new and old rows.
        if (error != cudaSuccess) return error;
    }
    return cudaSuccess;
}

}  // namespace

// Picks the stream for a copy. The host's stream is used if there is one, otherwise the instance's
// own when allowOwn permits it. A null result is CUDA's default stream, which is also what the
// callers then synchronise.
cudaStream_t GenericEffect::copyStream(void* hostStream, bool allowOwn) const {
    cudaStream_t stream = static_cast<cudaStream_t>(hostStream);
    if (!stream && allowOwn && ownsPluginStream) stream = pluginStream.get();
    // Fallback hosts run every pass on the instance's own stream.
    if (hostCaps.cudaFallback && ownsPluginStream) stream = pluginStream.get();
    return stream;
}

// Makes one effect output buffer and one buffer per pipeline, all of one size and pitch, and keeps
// them across renders until the size or the pipeline count changes. A failed buffer allocation
// throws and leaves no buffers behind, so the next call starts again from the first-allocation
// branch. A failed texture is only logged.
void GenericEffect::allocateOutputBuffers(int width, int height) {
    const std::vector<XMLEffectDefinition::PipelineDef>& processes = definition.getPipelines();
    // A definition without pipelines still gets one pipeline buffer, so the buffer list is
    // non-empty after every successful call. The reuse test below relies on that.
    const int processCount = processes.empty() ? 1 : static_cast<int>(processes.size());

    if (!effectOutputBuffer || pipelineOutputBuffers.empty()) {
        log().logMessage(LOG_DEBUG, "Phase 3a.2: First allocation of multi-pipeline buffers (CUDA)");
    } else if (width == cachedWidth && height == cachedHeight && processCount == cachedPipelineCount) {
        log().logMessage(LOG_DEBUG,
                         "Phase 3a.2: Reusing cached multi-pipeline buffers (CUDA, %d pipelines, %.2f MB)",
                         processCount, (processCount + 1) * frameMiB(width, height));
        return;
    } else {
        log().logMessage(LOG_DEBUG,
                         "Phase 3a.2: Dimensions/pipeline count changed (%dx%d→%dx%d, %d→%d pipelines) - "
                         "reallocating (CUDA)",
                         cachedWidth, cachedHeight, width, height, cachedPipelineCount, processCount);
    }

    // Textures go before the buffers they view. The cached sizes are zeroed before anything can
    // throw, so they do not describe memory that has already been released.
    effectOutputTexture.reset();
    pipelineOutputTextures.clear();
    effectOutputBuffer.reset();
    pipelineOutputBuffers.clear();
    cachedWidth = cachedHeight = cachedPipelineCount = 0;
    cachedPitch = 0;
    log().logMessage(
        LOG_DEBUG,
        "Phase 3a.2: Allocating CUDA linear buffers for %d pipelines (%.2f MB total) - Metal parity",
        processCount, (processCount + 1) * frameMiB(width, height));

    // Does not return: it logs, drops the buffers and throws. The code after each call to it can
    // therefore assume success.
    auto effectOutputFailed = [&](const char* reason) {
        log().logMessage(LOG_ERROR, "Phase 3a.2: Failed to allocate effectOutput CUDA buffer: %s", reason);
        effectOutputBuffer.reset();
        pipelineOutputBuffers.clear();
        throw std::runtime_error("Failed to allocate effectOutput CUDA buffer");
    };
    if (const char* problem = frameSizeProblem(width, height)) effectOutputFailed(problem);

    size_t pitch = 0;
    cudaError_t error = allocateFrameBuffer(effectOutputBuffer, pitch, width, height);
    if (error != cudaSuccess) effectOutputFailed(cudaGetErrorString(error));
    log().logMessage(LOG_DEBUG, "Phase 3a.2: Allocated effectOutput linear buffer (%.2f MB)",
                     frameMiB(width, height));

    for (int process = 0; process < processCount; ++process) {
        DeviceBuffer buffer;
        size_t bufferPitch = 0;
        error = allocateFrameBuffer(buffer, bufferPitch, width, height);
        // A single cachedPitch describes all of these buffers, and copyPipelineToEffectOutput
        // copies them as flat blocks of that pitch. A buffer with a different pitch would come out
        // sheared, so it counts as a failed allocation.
        if (error == cudaSuccess && bufferPitch != pitch) error = cudaErrorInvalidPitchValue;
        if (error != cudaSuccess) {
            log().logMessage(LOG_ERROR, "Phase 3a.2: Failed to allocate pipelineOutput[%d] CUDA buffer: %s",
                             process, cudaGetErrorString(error));
            effectOutputBuffer.reset();
            pipelineOutputBuffers.clear();
            throw std::runtime_error("Failed to allocate pipeline CUDA buffer");
        }
        // Ownership moves into the vector only once the buffer is complete, and its position there
        // is the pipeline index used by the textures and the copies.
        pipelineOutputBuffers.push_back(std::move(buffer));
        log().logMessage(LOG_DEBUG, "Phase 3a.2: Allocated pipelineOutput[%d] linear buffer (%.2f MB)",
                         process, frameMiB(width, height));
    }
    // The clears must be done before a pass on another stream samples a buffer.
    error = cudaStreamSynchronize(nullptr);
    if (error != cudaSuccess) {
        // The pipeline buffers are dropped here and the effect output in the helper, because their
        // contents cannot be relied on if the clears did not finish.
        pipelineOutputBuffers.clear();
        effectOutputFailed(cudaGetErrorString(error));
    }

    error = createFrameTexture(effectOutputTexture, effectOutputBuffer.get(), width, height, pitch);
    // A missing texture does not fail the render. It stays empty, and addBufferTextures then
    // leaves out the effect output and the pipeline outputs alike.
    if (error != cudaSuccess) {
        log().logMessage(LOG_ERROR, "Failed to create cached effectOutput pitch2D texture: %s",
                         cudaGetErrorString(error));
        cudaGetLastError();
    }
    int texturesMade = 0;
    // Resized up front so that texture i belongs to buffer i even when an earlier texture could
    // not be made. A failed one remains as an empty slot.
    pipelineOutputTextures.resize(pipelineOutputBuffers.size());
    for (size_t process = 0; process < pipelineOutputBuffers.size(); ++process) {
        error = createFrameTexture(pipelineOutputTextures[process], pipelineOutputBuffers[process].get(),
                                   width, height, pitch);
        if (error != cudaSuccess) {
            log().logMessage(LOG_ERROR, "Failed to create cached pipelineOutput_%zu pitch2D texture: %s",
                             process, cudaGetErrorString(error));
            cudaGetLastError();
        } else {
            ++texturesMade;
        }
    }
    log().logMessage(
        LOG_DEBUG,
        "Phase 3a.2: Created %d cached pitch2D texture objects (Metal parity, reused across frames)",
        texturesMade + 1);

    // Recorded last, once the buffers exist and are cleared. The reuse test at the top and the
    // copy functions take these values as the true layout.
    cachedWidth = width;
    cachedHeight = height;
    cachedPipelineCount = processCount;
    cachedPitch = pitch;
    log().logMessage(
        LOG_DEBUG, "Phase 3a.2: All CUDA arrays allocated successfully (%d pipeline arrays + 1 effectOutput)",
        processCount);
}

// Keeps one persistent frame per accumulation definition, all or none. Entry i of the buffers,
// textures and names belongs to definition i, which the copy functions rely on when they index by
// definition. After a failure the lists are empty, so the next full-scale render tries again.
void GenericEffect::allocateAccumulationBuffers(int width, int height, double renderScaleX,
                                                double renderScaleY) {
    const std::vector<XMLEffectDefinition::AccumulationBufferDef>& definitions =
        definition.getAccumulationBuffers();
    // A proxy render returns here and leaves the full-size buffers and their history alone, so a
    // half-scale preview between two full renders does not reset them. The negated test also
    // rejects a NaN scale.
    if (definitions.empty() || !(renderScaleX >= 1.0 && renderScaleY >= 1.0)) return;

    if (accumulationBuffers.empty()) {
        log().logMessage(LOG_INFO, "Accumulation buffers: First allocation (%zu buffers)",
                         definitions.size());
    } else if (width != accumulationWidth || height != accumulationHeight) {
        log().logMessage(LOG_INFO, "Accumulation buffers: Resolution changed (%dx%d → %dx%d) - reallocating",
                         accumulationWidth, accumulationHeight, width, height);
    } else {
        return;
    }

    // The old history is dropped with the buffers, since pixels of another resolution cannot be
    // carried over. Textures again go before the memory they view.
    accumulationTextures.clear();
    accumulationBuffers.clear();
    accumulationNames.clear();
    accumulationPitch = 0;

    bool stopped = false;
    size_t pitch = 0;
    for (const XMLEffectDefinition::AccumulationBufferDef& buffer : definitions) {
        const char* name = buffer.name.c_str();
        DeviceBuffer memory;
        const char* problem = frameSizeProblem(width, height);
        if (!problem) {
            const cudaError_t error = allocateFrameBuffer(memory, pitch, width, height);
            if (error != cudaSuccess) problem = cudaGetErrorString(error);
        }
        if (problem) {
            log().logMessage(LOG_ERROR, "Failed to allocate accumulation buffer '%s': %s", name, problem);
            stopped = true;
            // One failure ends the loop, and the buffers already made are released further down.
            // Keeping them would leave the lists shorter than the definitions.
            break;
        }
        TextureObject texture;
        const cudaError_t error = createFrameTexture(texture, memory.get(), width, height, pitch);
        if (error != cudaSuccess) {
            log().logMessage(LOG_ERROR, "Failed to create texture for accumulation buffer '%s': %s", name,
                             cudaGetErrorString(error));
            cudaGetLastError();
            stopped = true;
            break;
        }
        // Memory and texture are stored together only after both succeeded, which keeps the three
        // lists equally long.
        accumulationBuffers.push_back(std::move(memory));
        accumulationTextures.push_back(std::move(texture));
        accumulationNames.push_back(buffer.name);
        log().logMessage(LOG_INFO, "Accumulation buffer '%s' allocated: %dx%d (%.2f MB)", name, width, height,
                         frameMiB(width, height));
    }
    // The clears must be done before a pass on another stream reads a buffer.
    if (!stopped) {
        const cudaError_t error = cudaStreamSynchronize(nullptr);
        if (error != cudaSuccess) {
            log().logMessage(LOG_ERROR, "Failed to allocate accumulation buffer '%s': %s",
                             definitions.front().name.c_str(), cudaGetErrorString(error));
            cudaGetLastError();
            stopped = true;
        }
    }
    if (stopped) {
        accumulationTextures.clear();
        accumulationBuffers.clear();
        accumulationNames.clear();
        log().logMessage(LOG_ERROR, "Accumulation buffer allocation failed - temporal effects will not work");
        return;
    }

    accumulationWidth = width;
    accumulationHeight = height;
    accumulationPitch = pitch;
    // Fresh buffers hold zeros, not history. Clearing this flag makes evaluateAccumulationGate
    // report them as unusable and force a copy whatever the strobe interval says.
    accumulationValid = false;
    // A negative time means that nothing has been accumulated yet, and the gate skips its
    // backwards-jump test for it.
    lastAccumulatedTime = -1.0;
    log().logMessage(LOG_INFO, "Accumulation buffers ready: %zu buffer(s), %.2f MB total",
                     accumulationBuffers.size(), accumulationBuffers.size() * frameMiB(width, height));
}

// Clears four parallel lists together so that an index means the same buffer in each. The
// deviceBuffers table holds raw pointers into them, so it must be emptied or rebuilt around this
// call, as prepareDeviceBuffers does by resetting it first.
void GenericEffect::releaseDeviceBuffers() {
    deviceBufferPointers.clear();
    deviceBufferCounts.clear();
    deviceBufferElementSizes.clear();
    deviceBufferNames.clear();
}

// Works out each buffer's element count, reallocates the whole set if one of them changed, then
// fills the deviceBuffers table with raw pointers. If nothing changed, the memory stays in place
// along with what earlier passes wrote to it.
void GenericEffect::prepareDeviceBuffers(int width, int height, double time) {
    // The table is reset before any early return, so a render without definitions or with a failed
    // allocation does not see pointers from the previous one.
    deviceBuffers = DeviceBuffers{};
    const std::vector<XMLEffectDefinition::DeviceBufferDef>& definitions = definition.getDeviceBuffers();
    if (definitions.empty()) return;

    // Resolve the counts; one that is not a positive int leaves the render
    // without device buffers, as a failed allocation does.
    std::vector<int> counts;
    bool imageSized = false;
    for (const XMLEffectDefinition::DeviceBufferDef& buffer : definitions) {
        long long count = 0;
        if (buffer.count == kImageCount) {
            // Widened before multiplying, so a huge frame shows up as a count above INT_MAX and is
            // refused below instead of wrapping around.
            count = static_cast<long long>(width) * height;
            imageSized = true;
        } else if (buffer.count.rfind(kParamCountPrefix, 0) == 0) {
            // Strips the prefix, so "param:particles" looks up the parameter "particles" at the
            // render time. An animated parameter can therefore change the count, and with it force
            // a reallocation, from one frame to the next.
            const std::string param = buffer.count.substr(std::char_traits<char>::length(kParamCountPrefix));
            count = getParameterValue(param, time).asInt();
            if (count < 1) {
                log().logMessage(LOG_ERROR, "Device buffer '%s': param '%s' resolved to %lld (must be > 0)",
                                 buffer.name.c_str(), param.c_str(), count);
                // A parameter below 1 is logged and replaced by a single element, so the render
                // keeps its device buffers. Literal and image counts get no such substitute and
                // fail the check below.
                count = 1;
            }
        } else {
            count = std::stoi(buffer.count);  // no leading digits: throws, failing the render
        }
        // The counts are stored as int, so the range is checked before the narrowing cast. Failing
        // here also releases buffers from earlier renders, and the next call allocates anew.
        if (count < 1 || count > INT_MAX) {
            log().logMessage(LOG_ERROR, "Device buffer '%s': count '%s' resolved to %lld (must be 1 to %d)",
                             buffer.name.c_str(), buffer.count.c_str(), count, INT_MAX);
            releaseDeviceBuffers();
            log().logMessage(LOG_ERROR, "Device buffer allocation failed");
            return;
        }
        counts.push_back(static_cast<int>(count));
    }

    // The set is compared as a whole: one differing count replaces every buffer, and the contents
    // of all of them are lost.
    bool reallocate = deviceBufferPointers.empty() || deviceBufferCounts.size() != counts.size();
    for (size_t i = 0; !reallocate && i < counts.size(); ++i) reallocate = deviceBufferCounts[i] != counts[i];
    // Equal counts do not prove an equal layout: 1920x1080 and 1080x1920 both have 2073600 pixels.
    // The dimensions are compared as well, but only when some buffer is image-sized, so that a
    // resize leaves fixed-size buffers alone.
    if (!reallocate && imageSized && (width != deviceBufferWidth || height != deviceBufferHeight))
        reallocate = true;

    if (reallocate) {
        releaseDeviceBuffers();
        size_t totalBytes = 0;
        bool stopped = false;
        for (size_t i = 0; i < definitions.size(); ++i) {
            const XMLEffectDefinition::DeviceBufferDef& buffer = definitions[i];
            const int elementSize = elementSizeOf(buffer.type);
            // Both factors are cast first, so the product is computed in size_t and not in int.
            // 200 million float4 elements make 3.2 billion bytes, which int could not hold.
            const size_t bytes = static_cast<size_t>(counts[i]) * static_cast<size_t>(elementSize);
            DeviceBuffer memory;
            const cudaError_t error =
                bytes == 0 ? cudaErrorInvalidValue : allocateDeviceBuffer(memory, bytes);
            if (error != cudaSuccess) {
                log().logMessage(LOG_ERROR, "Failed to allocate device buffer '%s' (%zu bytes): %s",
                                 buffer.name.c_str(), bytes, cudaGetErrorString(error));
                cudaGetLastError();
                stopped = true;
                break;
            }
            deviceBufferPointers.push_back(std::move(memory));
            deviceBufferCounts.push_back(counts[i]);
            deviceBufferElementSizes.push_back(elementSize);
            deviceBufferNames.push_back(buffer.name);
            totalBytes += bytes;
            log().logMessage(LOG_INFO, "Device buffer '%s': %d elements x %d bytes = %.2f MB (%s)",
                             buffer.name.c_str(), counts[i], elementSize, bytes / kMiB, buffer.type.c_str());
        }
        if (stopped) {
            releaseDeviceBuffers();
            log().logMessage(LOG_ERROR, "Device buffer allocation failed");
            return;
        }
        deviceBufferWidth = width;
        deviceBufferHeight = height;
        log().logMessage(LOG_INFO, "Device buffers ready: %zu buffer(s), %.2f MB total",
                         deviceBufferPointers.size(), totalBytes / kMiB);
    }

    // The names point into deviceBufferNames, unchanged until the next reallocation.
    for (size_t i = 0; i < deviceBufferPointers.size() && i < static_cast<size_t>(MAX_DEVICE_BUFFERS); ++i) {
        // Entries are filled in definition order up to MAX_DEVICE_BUFFERS. Buffers past that limit
        // stay allocated but get no entry in the table.
        DeviceBufferEntry& entry = deviceBuffers.buffers[i];
        // The entry borrows the pointer. The memory belongs to deviceBufferPointers and is valid
        // until the next reallocation or release.
        entry.data = deviceBufferPointers[i].get();
        entry.elementCount = deviceBufferCounts[i];
        entry.elementSize = deviceBufferElementSizes[i];
        entry.name = deviceBufferNames[i].c_str();
        ++deviceBuffers.count;
    }
}

// Adds the usable textures to the map under the names effectOutput, pipelineOutput_<index> and
// accum_<name>. The handles are borrowed, so the map must not outlive the next reallocation. An
// entry already present under one of these names is overwritten.
void GenericEffect::addBufferTextures(std::map<std::string, cudaTextureObject_t>& textures) const {
    bool anyPipelineTexture = false;
    for (const TextureObject& texture : pipelineOutputTextures)
        anyPipelineTexture = anyPipelineTexture || texture;
    // Effect and pipeline outputs are offered together or not at all: the effect output and at
    // least one pipeline texture must exist. A single missing pipeline texture is left out by
    // itself and the other indices do not shift.
    if (effectOutputTexture && anyPipelineTexture) {
        textures["effectOutput"] = effectOutputTexture.get();
        for (size_t process = 0; process < pipelineOutputTextures.size(); ++process)
            if (pipelineOutputTextures[process])
                textures["pipelineOutput_" + std::to_string(process)] = pipelineOutputTextures[process].get();
    }
    for (size_t i = 0; i < accumulationTextures.size() && i < accumulationNames.size(); ++i)
        if (accumulationTextures[i])
            textures["accum_" + accumulationNames[i]] = accumulationTextures[i].get();
}

// Decides whether the accumulated frames may be read as history for this time, and which buffers
// the render should refill. It leaves strobeFlags behind for copyOutputToAccumulation, so it has
// to run before that copy in the same render, and after allocateAccumulationBuffers, which may
// clear the valid flag.
GenericEffect::AccumulationGate GenericEffect::evaluateAccumulationGate(double time, double renderScaleX,
                                                                        double renderScaleY) {
    const std::vector<XMLEffectDefinition::AccumulationBufferDef>& definitions =
        definition.getAccumulationBuffers();
    const double tolerance = hostCaps.accumulationTimeTolerance;
    AccumulationGate gate;
    // History counts only if a copy has succeeded, the time is above zero and playback has not
    // gone back by more than the tolerance. With a last time of 10 and a tolerance of 0.5, time
    // 9.6 is still accepted and 9.4 is not.
    gate.valid =
        accumulationValid && (lastAccumulatedTime < 0 || time >= lastAccumulatedTime - tolerance) && time > 0;
    gate.lastAccumulatedTime = lastAccumulatedTime;
    void* self = static_cast<void*>(this);

    if (!definitions.empty()) {
        if (!gate.valid && accumulationValid)
            log().logMessage(
                LOG_INFO, "ACCUM RESET [%p]: time=%.3f < last=%.3f (delta=%.3f), scale=%.2f,%.2f", self, time,
                lastAccumulatedTime, time - lastAccumulatedTime, renderScaleX, renderScaleY);
        else
            log().logMessage(LOG_DEBUG,
                             "ACCUM [%p]: valid=%d, bufValid=%d, last=%.1f, time=%.1f, scale=%.2f,%.2f", self,
                             gate.valid ? 1 : 0, accumulationValid ? 1 : 0, lastAccumulatedTime, time,
                             renderScaleX, renderScaleY);
    }

    // Indexed like the definitions. The default is to copy, so buffers without a strobe parameter
    // are refreshed on each full-scale render.
    strobeFlags.assign(definitions.size(), true);
    strobeState = true;
    if (!definitions.empty()) {
        bool forced = false;
        // After a backwards jump the buffers hold frames from the future of the new position.
        // Waiting for the next strobe frame would keep them stale, so all are refilled now.
        if (lastAccumulatedTime >= 0 && time < lastAccumulatedTime - tolerance) {
            log().logMessage(
                LOG_INFO,
                "ACCUM FORCE COPY [%p]: backwards jump (last=%.1f → current=%.1f), overriding strobe gate",
                self, lastAccumulatedTime, time);
            forced = true;
        }
        if (!accumulationValid) {
            log().logMessage(
                LOG_INFO, "ACCUM FORCE COPY [%p]: first frame (buffer not yet valid), overriding strobe gate",
                self);
            forced = true;
        }
        if (!forced) {
            const int frame = frameNumber(time);
            for (size_t i = 0; i < definitions.size(); ++i) {
                if (definitions[i].strobeParam.empty()) continue;
                // The floor of 1 keeps the modulo below from dividing by zero when the parameter
                // is 0 or negative.
                const int interval = std::max(1, getParameterValue(definitions[i].strobeParam, time).asInt());
                // With an interval of 5, frames 10 and 15 are copied and 11 to 14 keep the picture
                // of frame 10. Frame 0 is a multiple of every interval, so it is always copied.
                strobeFlags[i] = interval < 2 || frame % interval == 0;
                if (!strobeFlags[i])
                    log().logMessage(LOG_DEBUG, "ACCUM STROBE SKIP [%p]: buffer '%s', frame=%d, interval=%d",
                                     self, definitions[i].name.c_str(), frame, interval);
            }
            // The combined state is true if at least one buffer is due, so it turns false only
            // when all of them are skipped.
            strobeState = false;
            for (bool flag : strobeFlags) strobeState = strobeState || flag;
        }
    }
    gate.strobeState = strobeState;
    return gate;
}

// Fills the buffers whose definition names this process as their source, right from that process's
// output. Buffers without a source process are left to copyOutputToAccumulation.
void GenericEffect::copyProcessToAccumulation(const std::string& processName, int processIndex,
                                              bool wroteHostOutput, const void* hostPixels, int hostRowBytes,
                                              void* hostStream, double time) {
    if (accumulationBuffers.empty()) return;
    const std::vector<XMLEffectDefinition::AccumulationBufferDef>& definitions =
        definition.getAccumulationBuffers();
    // Taken from the accumulation width, not the current frame's, because these buffers keep their
    // full-scale size during proxy renders.
    const size_t rowBytes = static_cast<size_t>(accumulationWidth) * kFloat4Bytes;
    for (size_t i = 0; i < definitions.size() && i < accumulationBuffers.size(); ++i) {
        if (definitions[i].sourceProcess != processName) continue;
        const char* name = definitions[i].name.c_str();
        log().logMessage(LOG_INFO,
                         "ACCUM DEFERRED COPY: buffer '%s' <- process '%s' (pipeline %d), frame=%.0f", name,
                         processName.c_str(), processIndex, time);

        // The host output's rows may run downwards (negative row bytes).
        const void* source = nullptr;
        long long sourceRowBytes = 0;
        // A process that wrote to the host's image left nothing new in its pipeline buffer, so the
        // pixels are taken from the host image with the host's own stride.
        if (wroteHostOutput) {
            source = hostPixels;
            sourceRowBytes = hostRowBytes;
        } else if (processIndex >= 0 && static_cast<size_t>(processIndex) < pipelineOutputBuffers.size() &&
                   cachedWidth == accumulationWidth && cachedHeight == accumulationHeight) {
            // Reached only when both sets of buffers have the same size. With 960x540 pipeline
            // buffers and 1920x1080 accumulation buffers the source stays null, and the copy is
            // reported as failed instead of reading past the end.
            source = pipelineOutputBuffers[static_cast<size_t>(processIndex)].get();
            sourceRowBytes = static_cast<long long>(cachedPitch);
        }
        const cudaStream_t stream = copyStream(hostStream, true);
        cudaError_t error = cudaErrorInvalidValue;  // no source of the accumulation buffer's size
        if (source) {
            cudaMemoryType type;
            error = copyIntoAccumulation(accumulationBuffers[i].get(), accumulationPitch, source,
                                         sourceRowBytes, rowBytes, static_cast<size_t>(accumulationHeight),
                                         accumulationCopyKind(source, type), stream);
            // Waiting here makes the copy complete before a later pass overwrites the source or
            // reads the buffer from another stream. It also brings out errors that appear only
            // when the queued copy runs.
            if (error == cudaSuccess) error = cudaStreamSynchronize(stream);
        }
        if (error != cudaSuccess) {
            log().logMessage(LOG_ERROR, "ACCUM DEFERRED COPY FAILED: buffer '%s': %s", name,
                             cudaGetErrorString(error));
            cudaGetLastError();
        } else {
            accumulationValid = true;
        }
        // The time is recorded for a failed copy as well, so the gate measures backwards jumps
        // from the last attempt.
        lastAccumulatedTime = time;
    }
}

// Copies the finished host image into each buffer that has no source process and is due by its
// strobe flag. It uses the flags that evaluateAccumulationGate set for this render.
void GenericEffect::copyOutputToAccumulation(const void* hostPixels, int hostRowBytes, void* hostStream,
                                             double time, double renderScaleX, double renderScaleY) {
    if (accumulationBuffers.empty()) return;
    void* self = static_cast<void*>(this);
    // A proxy image is smaller than the accumulation buffers and cannot fill them. Returning
    // before the time is updated means that proxy renders do not influence the backwards-jump test
    // either.
    if (!(renderScaleX >= 1.0 && renderScaleY >= 1.0)) {
        log().logMessage(
            LOG_INFO,
            "ACCUM SKIP [%p]: proxy render frame=%.1f, renderScale=%.2f,%.2f, valid=%d, lastRendered=%.1f",
            self, time, renderScaleX, renderScaleY, accumulationValid ? 1 : 0, lastAccumulatedTime);
        return;
    }

    cudaMemoryType type;
    const cudaMemcpyKind kind = accumulationCopyKind(hostPixels, type);
    if (kind == cudaMemcpyHostToDevice)
        log().logMessage(LOG_DEBUG, "Accumulation copy: source is host memory (type=%d), using HostToDevice",
                         static_cast<int>(type));
    // The instance's own stream is only a substitute for copies within device memory. For a
    // host-memory source without a host stream, the default stream is used unless the fallback
    // rule in copyStream applies.
    const cudaStream_t stream = copyStream(hostStream, kind == cudaMemcpyDeviceToDevice);
    const size_t rowBytes = static_cast<size_t>(accumulationWidth) * kFloat4Bytes;

    const std::vector<XMLEffectDefinition::AccumulationBufferDef>& definitions =
        definition.getAccumulationBuffers();
    bool issued = false;
    bool failed = false;
    for (size_t i = 0; i < definitions.size() && i < accumulationBuffers.size(); ++i) {
        if (!definitions[i].sourceProcess.empty()) continue;
        // A buffer that is not due keeps its earlier picture, which is what gives the strobe
        // effect.
        if (i < strobeFlags.size() && !strobeFlags[i]) continue;
        issued = true;
        const cudaError_t error =
            copyIntoAccumulation(accumulationBuffers[i].get(), accumulationPitch, hostPixels, hostRowBytes,
                                 rowBytes, static_cast<size_t>(accumulationHeight), kind, stream);
        if (error != cudaSuccess) {
            log().logMessage(LOG_ERROR, "Accumulation buffer copy failed for '%s': %s",
                             definitions[i].name.c_str(), cudaGetErrorString(error));
            cudaGetLastError();
            // One failed buffer does not stop the others: the loop goes on and the failure is only
            // reported at the end.
            failed = true;
        }
    }
    if (issued) {
        // One wait covers all copies queued in the loop, as they share a stream. The host may
        // reuse its image after the render, so the copies must be finished before returning.
        const cudaError_t error = cudaStreamSynchronize(stream);
        if (error != cudaSuccess) {
            log().logMessage(LOG_ERROR, "cudaStreamSynchronize failed: %s", cudaGetErrorString(error));
            cudaGetLastError();
            failed = true;
        }
    }
    if (issued && failed)
        log().logMessage(LOG_ERROR, "Accumulation copy failed — buffer remains invalid");
    else
        accumulationValid = true;
    // Updated on strobe-skipped frames too, so a jump is measured from the last full-scale render
    // and not from the last copy. With an interval of 5, going from frame 13 back to 11 is seen as
    // a jump although the last copy was at 10.
    lastAccumulatedTime = time;
    log().logMessage(LOG_INFO, "ACCUM COPY [%p]: frame=%.1f, valid=%d, renderScale=%.2f,%.2f", self, time,
                     failed ? 0 : 1, renderScaleX, renderScaleY);
}

// Feeds a pipeline's result back into the effect output buffer, so that a later pass can sample it
// through the cached texture. The stream is used exactly as given, without the substitution that
// copyStream makes, and null means the default stream.
void GenericEffect::copyPipelineToEffectOutput(int processIndex, void* /*unused*/, void* stream) {
    if (processIndex < 0 || static_cast<size_t>(processIndex) >= pipelineOutputBuffers.size() ||
        !effectOutputBuffer) {
        log().logMessage(LOG_ERROR, "Invalid pipeline index %d for feedback copy", processIndex);
        return;
    }
    const cudaStream_t cudaStream = static_cast<cudaStream_t>(stream);
    // Both buffers share cachedPitch, so padding and pixels can go in one flat copy instead of row
    // by row.
    const size_t bytes = cachedPitch * static_cast<size_t>(cachedHeight);
    cudaError_t error = cudaMemcpyAsync(effectOutputBuffer.get(), pipelineOutputBuffers[processIndex].get(),
                                        bytes, cudaMemcpyDeviceToDevice, cudaStream);
    if (error != cudaSuccess) {
        log().logMessage(LOG_ERROR, "CUDA feedback copy failed (pipeline %d → effectOutput): %s",
                         processIndex, cudaGetErrorString(error));
        cudaGetLastError();
        return;  // nothing was copied: no success line
    }
    // The copy is only queued until this wait returns. Without it, a pass on another stream could
    // sample a half-written effect output.
    error = cudaStreamSynchronize(cudaStream);
    if (error != cudaSuccess) {
        log().logMessage(LOG_ERROR, "CUDA stream sync after feedback copy failed: %s",
                         cudaGetErrorString(error));
        cudaGetLastError();
        return;
    }
    log().logMessage(LOG_ERROR,
                     "✅ Feedback: Copied pipeline %d output to effectOutput (%.2f MB, CUDA, linear buffers)",
                     processIndex, frameMiB(cachedWidth, cachedHeight));
}

void GenericEffect::copyDstImgToEffectOutput(float* /*pixels*/, int /*width*/, int /*height*/) {
    log().logMessage(LOG_DEBUG, "CUDA feedback copy from _dstImg not yet implemented (Phase 4)");
}
