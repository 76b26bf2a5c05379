// Input, default and resource textures of the instance.

#include <tinyexr.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "common/Logger.h"
#include "cuda/StreamOrder.h"
#include "effect/EmbeddedResources.h"
#include "effect/GenericEffect.h"

namespace {

Logger& log() {
    return *Logger::getInstance();
}

// Tags stored in a cache entry's platform string. Entries filled in this code carry kPlatformCuda;
// updateTextureData refuses other tags, and cleanupTextures passes over such entries in its loop.
constexpr const char* kPlatformCuda = "cuda";
constexpr const char* kPlatformMetal = "metal";
// Bytes in one float4 pixel: four 32-bit floats, 4 * 4 = 16. Row lengths, pitch checks and
// copied-byte counts are derived from it.
constexpr size_t kFloat4Bytes = 16;
// Decoded resources larger than this on a side are refused as absurd.
constexpr int kMaxResourceSide = 16384;

// What cudaPointerGetAttributes says about a pointer; the pending error of a
// failed query is cleared so that it does not disturb later calls.
struct MemoryKind {
    // The defaults describe an ordinary host pointer. After a failed query, type keeps
    // cudaMemoryTypeUnregistered while query holds the error, so createTexture can tell a failed
    // query from unregistered memory in its log.
    cudaError_t query = cudaSuccess;
    cudaMemoryType type = cudaMemoryTypeUnregistered;
    // Only device memory counts as device memory for input textures; host,
    // unregistered and managed memory and a failed query count as host memory.
    bool device() const { return query == cudaSuccess && type == cudaMemoryTypeDevice; }
};

// Asks the driver where the pixels live. A failed query is not an error for the caller: the result
// then answers false to device(), and the image takes the host-copy path.
MemoryKind queryMemoryKind(const void* pixels) {
    MemoryKind kind;
    cudaPointerAttributes attributes{};
    kind.query = cudaPointerGetAttributes(&attributes, pixels);
    if (kind.query == cudaSuccess) kind.type = attributes.type;
    cudaGetLastError();
    return kind;
}

const char* memoryName(bool device) {
    return device ? "device" : "host";
}

const char* copyKindName(bool device) {
    return device ? "DeviceToDevice" : "HostToDevice";
}

// Describes a 2D texture whose coordinates run from 0 to 1 on both axes and whose texels are read
// as the stored floats, without conversion. Normalized coordinates are required here: CUDA honours
// the wrap and mirror address modes only with them, and loadBundledResources passes both.
cudaTextureDesc textureDescription(cudaTextureAddressMode address, cudaTextureFilterMode filter) {
    cudaTextureDesc description{};
    description.addressMode[0] = description.addressMode[1] = address;
    description.filterMode = filter;
    description.readMode = cudaReadModeElementType;
    description.normalizedCoords = 1;
    return description;
}

// Input and default textures: clamped, linear.
cudaTextureDesc inputTextureDescription() {
    return textureDescription(cudaAddressModeClamp, cudaFilterModeLinear);
}

// Describes an array as a texture source. The description only refers to the array, so the array
// has to outlive the texture object made from it.
cudaResourceDesc arrayResource(cudaArray_t array) {
    cudaResourceDesc resource{};
    resource.resType = cudaResourceTypeArray;
    resource.res.array.array = array;
    return resource;
}

// Describes the caller's own memory as a texture source; no pixel is copied, so the memory must
// stay valid for as long as the texture is sampled. Width and height count pixels while the pitch
// counts bytes: 1920 float4 pixels without padding give a width of 1920 and a pitch of 30720.
cudaResourceDesc pitchResource(void* pixels, int width, int height, size_t rowBytes) {
    cudaResourceDesc resource{};
    resource.resType = cudaResourceTypePitch2D;
    resource.res.pitch2D.devPtr = pixels;
    resource.res.pitch2D.desc = cudaCreateChannelDesc<float4>();
    resource.res.pitch2D.width = static_cast<size_t>(width);
    resource.res.pitch2D.height = static_cast<size_t>(height);
    resource.res.pitch2D.pitchInBytes = rowBytes;
    return resource;
}

// An image the texture code can read: a positive size, pixels, and rows of
// at least width float4 elements. Negative row bytes (rows stored downwards
// in memory, as OFX allows) are read by an array copy, row by row; a
// zero-copy view cannot walk rows backwards.
bool validImage(int width, int height, const float* pixels, int rowBytes) {
    // Computed in long long because width * 16 leaves the range of int from a width of 134217728
    // upwards. The row bytes are widened before llabs for a like reason: the smallest int has no
    // positive counterpart in int.
    const long long row = static_cast<long long>(width) * static_cast<long long>(kFloat4Bytes);
    return width > 0 && height > 0 && pixels && rowBytes != 0 &&
           std::llabs(static_cast<long long>(rowBytes)) >= row;
}

}  // namespace

// Returns a texture object showing the given image under inputName, or 0 on failure. The cache
// entry decides the route: no usable entry, or a new pointer or size, goes through createTexture;
// the same pointer and size goes through updateTextureData, since the pixels behind an unchanged
// address may be new. The handle stays owned by the cache, so a later bind of the same name or
// cleanupTextures can end its life.
cudaTextureObject_t GenericEffect::bindInputTexture(const std::string& inputName, float* pixels, int rowBytes,
                                                    int width, int height, cudaStream_t hostStream) {
    const bool device = queryMemoryKind(pixels).device();
    bool makeAfresh = false;
    bool pointerChanged = false;
    bool sizeChanged = false;
    {
        // Held for the lookup only. createTexture and updateTextureData lock the same
        // non-recursive mutex, so calling them with it held would deadlock. For the same reason
        // the findings are carried out of the block as flags and not as an iterator, which
        // createTexture's erase would invalidate.
        std::lock_guard<std::mutex> lock(textureMutex);
        auto it = textureCache.find(inputName);
        // A device image whose entry is an array copy is also made afresh, which gives the
        // zero-copy view another try. An input that moved from host to device memory thus switches
        // over at its next bind.
        if (it == textureCache.end() || (device && !it->second.linear)) {
            makeAfresh = true;
        } else {
            pointerChanged = it->second.sourcePixels != pixels;
            sizeChanged = it->second.width != width || it->second.height != height;
        }
    }

    // Looks the entry up again under the lock, because creating replaces the entry and updating
    // may replace its texture object. Gives 0 if the entry is gone.
    auto cachedTexture = [&]() -> cudaTextureObject_t {
        std::lock_guard<std::mutex> lock(textureMutex);
        auto it = textureCache.find(inputName);
        return it == textureCache.end() ? 0 : it->second.texObj.get();
    };

    if (makeAfresh) {
        // The entry is erased at the start of createTexture, so after a failure nothing stale
        // stays under this name and the next bind arrives here again.
        if (!createTexture(inputName, width, height, pixels, rowBytes, hostStream)) {
            log().logMessage(LOG_ERROR, "Failed to create texture for: %s", inputName.c_str());
            return 0;
        }
        log().logMessage(LOG_DEBUG, "Created texture for: %s", inputName.c_str());
        return cachedTexture();
    }
    if (pointerChanged)
        log().logMessage(LOG_DEBUG,
                         "⚠️  Source pointer changed for '%s' (Resolve buffer reuse detected!)",
                         inputName.c_str());
    // Same address and size, for example the same 1920x1080 buffer in the next frame: the content
    // is refreshed in the existing entry, without a new array being allocated.
    if (!pointerChanged && !sizeChanged)
        return updateTextureData(inputName, pixels, rowBytes, hostStream) ? cachedTexture() : 0;
    // Reached when the pointer, the size or both differ. The entry records both, and a zero-copy
    // view would go on reading the old address, so the whole entry is rebuilt.
    if (!createTexture(inputName, width, height, pixels, rowBytes, hostStream)) return 0;
    log().logMessage(LOG_DEBUG, "Recreated texture for dimension change: %s", inputName.c_str());
    return cachedTexture();
}

// Copies an image into an array that holds exactly its size. The host may
// still be writing the image on its stream (null: the legacy default
// stream), so the copy follows that stream's work: device sources go on the
// instance's own stream when it exists, after it waits for the host's
// stream, and everything else on the host's stream itself. The copy is
// complete when this returns, so a pass on any stream reads the new pixels.
// Logs and returns false on failure.
static bool copyImageIntoArray(cudaArray_t array, const float* pixels, int rowBytes, int width, int height,
                               bool device, cudaStream_t ownStream, cudaStream_t hostStream) {
    // Host sources use the host's stream even when the instance has its own. If there is no own
    // stream, device sources use the host's stream too.
    const cudaStream_t stream = device && ownStream ? ownStream : hostStream;
    cudaError_t error = waitForStream(stream, hostStream);
    if (error != cudaSuccess) {
        log().logMessage(LOG_ERROR, "Failed to order the texture copy after the host's stream: %s",
                         cudaGetErrorString(error));
        cudaGetLastError();
        return false;
    }
    const cudaMemcpyKind kind = device ? cudaMemcpyDeviceToDevice : cudaMemcpyHostToDevice;
    // The payload of one row, without padding: 1920 pixels give 30720 bytes. The source pitch may
    // be larger; the copy then skips the rest of each row.
    const size_t row = static_cast<size_t>(width) * kFloat4Bytes;
    if (rowBytes > 0) {
        error = cudaMemcpy2DToArrayAsync(array, 0, 0, pixels, static_cast<size_t>(rowBytes), row,
                                         static_cast<size_t>(height), kind, stream);
    } else {
        // Rows stored downwards: row y starts rowBytes (negative) after row y - 1.
        const char* first = reinterpret_cast<const char*>(pixels);
        // The pitch parameter of the copy is unsigned and cannot step backwards, so each row is a
        // copy of its own with height 1. With rowBytes -30720, row 2 is read at first - 61440.
        // pixels must therefore point at row 0, which has the highest address. The loop ends at
        // the first copy that is refused.
        for (int y = 0; y < height && error == cudaSuccess; ++y)
            error = cudaMemcpy2DToArrayAsync(array, 0, static_cast<size_t>(y),
                                             first + static_cast<std::ptrdiff_t>(y) * rowBytes, row, row, 1,
                                             kind, stream);
    }
    // The copies above are only queued. Waiting here keeps the source from being released or
    // rewritten by the caller while a copy still reads it, and brings up errors that arise during
    // execution.
    if (error == cudaSuccess) error = cudaStreamSynchronize(stream);
    if (error != cudaSuccess) {
        log().logMessage(LOG_ERROR, "cudaMemcpy2DToArrayAsync failed (%s): %s", copyKindName(device),
                         cudaGetErrorString(error));
        cudaGetLastError();
        return false;
    }
    return true;
}

// Builds the cache entry for one input from scratch, trying a zero-copy view first where the image
// allows it and a cudaArray copy otherwise. textureMutex is held from start to end, including the
// wait for the copy, so other users of the cache block meanwhile. On failure it returns false and
// leaves no entry under inputName.
bool GenericEffect::createTexture(const std::string& inputName, int width, int height, float* pixels,
                                  int rowBytes, cudaStream_t hostStream) {
    std::lock_guard<std::mutex> lock(textureMutex);
    log().logMessage(LOG_DEBUG, "createTexture: %s (%dx%d, pitch=%d bytes)", inputName.c_str(), width, height,
                     rowBytes);
    textureCache.erase(inputName);  // the entry's owners release its view or array
    // Checked before the pointer is queried or the sizes are cast to size_t, where a negative
    // value would turn into a huge one.
    if (!validImage(width, height, pixels, rowBytes)) {
        log().logMessage(LOG_ERROR, "createTexture: invalid image for '%s' (%dx%d, pitch=%d bytes)",
                         inputName.c_str(), width, height, rowBytes);
        return false;
    }

    const MemoryKind kind = queryMemoryKind(pixels);
    if (kind.query != cudaSuccess)
        log().logMessage(LOG_DEBUG, "cudaPointerGetAttributes failed (assuming host memory): %s",
                         cudaGetErrorString(kind.query));
    else
        log().logMessage(LOG_DEBUG,
                         "Memory detection for '%s': type=%d (0=unregistered, 1=host, 2=device, 3=managed)",
                         inputName.c_str(), static_cast<int>(kind.type));
    const bool device = kind.device();

    // Filled locally and moved into the cache only once complete. An early return below destroys
    // it and with it whatever array or texture object it already owns.
    TextureCache entry;
    // A view needs device memory and a positive pitch, because the pitch goes into the descriptor
    // as an unsigned size. With hostCaps.cudaFallback set, device images take the array path as
    // well.
    if (device && !hostCaps.cudaFallback && rowBytes > 0) {
        log().logMessage(LOG_DEBUG, "Creating ZERO-COPY pitch2D texture for '%s' (device memory, pitch=%d)",
                         inputName.c_str(), rowBytes);
        const cudaError_t error = createTextureObject(
            entry.texObj, pitchResource(pixels, width, height, static_cast<size_t>(rowBytes)),
            inputTextureDescription());
        if (error == cudaSuccess) {
            // Set only after the view exists. A refused view, for example over a pitch or address
            // the driver does not accept for textures, leaves it false, and the array path below
            // takes over with the same pixels.
            entry.linear = true;
        } else {
            log().logMessage(LOG_DEBUG, "Zero-copy pitch2D failed (%s), falling back to cudaArray copy",
                             cudaGetErrorString(error));
            cudaGetLastError();
        }
    }

    if (!entry.linear) {
        log().logMessage(LOG_DEBUG, "Creating cudaArray texture for '%s' (%s memory)", inputName.c_str(),
                         memoryName(device));
        cudaError_t error = allocateArray(entry.array, cudaCreateChannelDesc<float4>(),
                                          static_cast<size_t>(width), static_cast<size_t>(height));
        if (error != cudaSuccess) {
            log().logMessage(LOG_ERROR, "cudaMallocArray failed: %s", cudaGetErrorString(error));
            cudaGetLastError();
            return false;
        }
        // Reads and clears an error left pending by earlier calls. It is merely logged: success of
        // the copy is judged by the codes the copy's own calls return.
        const cudaError_t stale = cudaGetLastError();
        if (stale != cudaSuccess)
            log().logMessage(LOG_DEBUG, "Cleared stale CUDA error before texture copy (%s): %s",
                             inputName.c_str(), cudaGetErrorString(stale));
        if (!copyImageIntoArray(entry.array.get(), pixels, rowBytes, width, height, device,
                                pluginStream.get(), hostStream))
            return false;
        log().logMessage(LOG_DEBUG, "✅ cudaArray texture created (copied %lld bytes using %s)",
                         static_cast<long long>(width) * height * static_cast<long long>(kFloat4Bytes),
                         copyKindName(device));
        error =
            createTextureObject(entry.texObj, arrayResource(entry.array.get()), inputTextureDescription());
        if (error != cudaSuccess) {
            log().logMessage(LOG_ERROR, "cudaCreateTextureObject failed: %s", cudaGetErrorString(error));
            cudaGetLastError();
            return false;
        }
    }

    // Remembered for comparison in the next bindInputTexture. In a linear entry this is also the
    // memory the texture reads directly; the entry does not own it.
    entry.sourcePixels = pixels;
    entry.width = width;
    entry.height = height;
    entry.platform = kPlatformCuda;
    // Taken out before the move, since the entry is not to be read after its content has gone into
    // the cache; the log line below still needs the flag.
    const bool linear = entry.linear;
    textureCache[inputName] = std::move(entry);
    log().logMessage(LOG_DEBUG, "Texture cached for '%s' (linear=%d)", inputName.c_str(), linear ? 1 : 0);
    return true;
}

// Refreshes an existing entry in place. It works with the width and height stored in the entry and
// does not record a new pointer, so it is meant for an image with the same address and size as the
// cached one, which bindInputTexture checks first. On failure the entry stays in the cache, but
// bindInputTexture hands out 0 instead of its handle.
bool GenericEffect::updateTextureData(const std::string& inputName, float* pixels, int rowBytes,
                                      cudaStream_t hostStream) {
    std::lock_guard<std::mutex> lock(textureMutex);
    auto it = textureCache.find(inputName);
    if (it == textureCache.end()) {
        log().logMessage(LOG_ERROR, "No cached texture found for %s", inputName.c_str());
        return false;
    }
    log().logMessage(LOG_DEBUG, "updateTextureData: %s (pitch=%d bytes)", inputName.c_str(), rowBytes);
    TextureCache& entry = it->second;
    if (entry.platform == kPlatformMetal) return false;
    if (entry.platform != kPlatformCuda) {
        log().logMessage(LOG_ERROR, "Platform %s not implemented yet", entry.platform.c_str());
        return false;
    }
    // The row bytes can differ from the last bind even when pointer and size do not, so they are
    // checked again against the stored width: an entry 1920 pixels wide needs at least 30720 in
    // either direction.
    if (!validImage(entry.width, entry.height, pixels, rowBytes)) {
        log().logMessage(LOG_ERROR, "updateTextureData: invalid image for '%s' (%dx%d, pitch=%d bytes)",
                         inputName.c_str(), entry.width, entry.height, rowBytes);
        return false;
    }

    // Must come before the view is rebuilt: the cast to size_t there would turn a negative pitch
    // into an enormous one. Zero has already been turned away by validImage.
    if (entry.linear && rowBytes < 0) {
        log().logMessage(LOG_ERROR,
                         "updateTextureData: a zero-copy view of '%s' cannot read rows stored downwards",
                         inputName.c_str());
        return false;
    }
    if (entry.linear) {
        log().logMessage(LOG_DEBUG, "Updating zero-copy pitch2D texture for '%s' (recreating view)",
                         inputName.c_str());
        // The pitch is fixed inside the texture object, so the view is described anew with the
        // current row bytes. The pixels themselves stay where the host put them.
        const cudaError_t error = createTextureObject(
            entry.texObj, pitchResource(pixels, entry.width, entry.height, static_cast<size_t>(rowBytes)),
            inputTextureDescription());
        if (error != cudaSuccess) {
            log().logMessage(LOG_ERROR, "cudaCreateTextureObject (pitch2D update) failed: %s",
                             cudaGetErrorString(error));
            cudaGetLastError();
            return false;
        }
        log().logMessage(LOG_DEBUG, "✅ Zero-copy pitch2D texture view updated (no copy performed!)");
        return true;
    }

    // Asked again for each update because it selects both the copy direction and the stream in
    // copyImageIntoArray; the entry does not store the kind of memory.
    const bool device = queryMemoryKind(pixels).device();
    log().logMessage(LOG_DEBUG, "Updating cudaArray texture for '%s' (copying from %s)", inputName.c_str(),
                     memoryName(device));
    const cudaError_t stale = cudaGetLastError();
    if (stale != cudaSuccess)
        log().logMessage(LOG_DEBUG, "Cleared stale CUDA error before texture update (%s): %s",
                         inputName.c_str(), cudaGetErrorString(stale));
    // Writes into the array the entry already has. The texture object refers to that array, so it
    // shows the new pixels without being recreated.
    if (!copyImageIntoArray(entry.array.get(), pixels, rowBytes, entry.width, entry.height, device,
                            pluginStream.get(), hostStream))
        return false;
    log().logMessage(
        LOG_DEBUG, "✅ cudaArray texture updated (copied %lld bytes using %s)",
        static_cast<long long>(entry.width) * entry.height * static_cast<long long>(kFloat4Bytes),
        copyKindName(device));
    return true;
}

// Releases the input textures and the three default ones; the bundled resources have their own
// release in freeBundledResources. Handles given out by bindInputTexture and getDefaultTexture are
// invalid afterwards, so no pass may still be using them.
void GenericEffect::cleanupTextures() {
    std::lock_guard<std::mutex> lock(textureMutex);
    log().logMessage(LOG_DEBUG, "cleanupTextures: %d cached", static_cast<int>(textureCache.size()));
    for (auto& [name, texture] : textureCache) {
        if (texture.platform != kPlatformCuda) continue;
        // The texture object goes before the array it reads from, here and for the default
        // textures below.
        texture.texObj.reset();
        if (texture.linear) {
            log().logMessage(LOG_DEBUG, "No cudaArray to free for '%s' (zero-copy linear texture)",
                             name.c_str());
        } else if (texture.array) {
            texture.array.reset();
            log().logMessage(LOG_DEBUG, "Freed cudaArray for '%s'", name.c_str());
        }
    }
    textureCache.clear();

    // The black texture's tag stands for all three, because createDefaultTextures publishes them
    // together with the same platform.
    if (defaultTexturesCreated && blackTexture.platform == kPlatformCuda) {
        for (TextureCache* texture : {&blackTexture, &whiteTexture, &transparentTexture}) {
            texture->texObj.reset();
            texture->array.reset();
        }
        // Lets the next createDefaultTextures build them again, and makes getDefaultTexture answer
        // null until then.
        defaultTexturesCreated = false;
    }
}

// Makes the black, white and transparent textures once; later calls return true at once until
// cleanupTextures resets the flag. The size passed in is only logged, as the textures are one
// pixel each. The mutex is not held while CUDA works, only for the check and for the final
// hand-over.
bool GenericEffect::createDefaultTextures(int width, int height) {
    {
        std::lock_guard<std::mutex> lock(textureMutex);
        if (defaultTexturesCreated) return true;
    }
    log().logMessage(LOG_DEBUG, "Creating default textures (%dx%d)", width, height);

    struct Colour {
        const char* name;
        float rgba[4];
    };
    // RGBA order. Black and transparent differ only in alpha, 1 against 0. The order of the rows
    // must match the moves from made[0], made[1] and made[2] at the end.
    static const Colour colours[3] = {
        {"black", {0.0f, 0.0f, 0.0f, 1.0f}},
        {"white", {1.0f, 1.0f, 1.0f, 1.0f}},
        {"transparent", {0.0f, 0.0f, 0.0f, 0.0f}},
    };
    // Made into locals first: a failure part-way releases what was made, and
    // the next render tries all three again.
    TextureCache made[3];
    for (int i = 0; i < 3; ++i) {
        const Colour& colour = colours[i];
        TextureCache& texture = made[i];
        // One texel is enough: with normalized coordinates and clamping, every position reads the
        // same colour, whatever the size of the render.
        cudaError_t error = allocateArray(texture.array, cudaCreateChannelDesc<float4>(), 1, 1);
        if (error != cudaSuccess) {
            log().logMessage(LOG_ERROR, "Failed to allocate %s texture array: %s", colour.name,
                             cudaGetErrorString(error));
            cudaGetLastError();
            return false;
        }
        // One row of 16 bytes from host memory. Unlike the input copies, this is the blocking
        // call, so no stream has to be waited for.
        error = cudaMemcpy2DToArray(texture.array.get(), 0, 0, colour.rgba, kFloat4Bytes, kFloat4Bytes, 1,
                                    cudaMemcpyHostToDevice);
        if (error != cudaSuccess) {
            log().logMessage(LOG_ERROR, "Failed to copy %s texture data: %s", colour.name,
                             cudaGetErrorString(error));
            cudaGetLastError();
            return false;
        }
        error = createTextureObject(texture.texObj, arrayResource(texture.array.get()),
                                    inputTextureDescription());
        if (error != cudaSuccess) {
            log().logMessage(LOG_ERROR, "Failed to create %s texture object: %s", colour.name,
                             cudaGetErrorString(error));
            cudaGetLastError();
            return false;
        }
        texture.width = 1;
        texture.height = 1;
        texture.platform = kPlatformCuda;
        texture.linear = false;
    }
    {
        std::lock_guard<std::mutex> lock(textureMutex);
        // All three and the flag change under one lock, so getDefaultTexture sees either none of
        // them or the full set.
        blackTexture = std::move(made[0]);
        whiteTexture = std::move(made[1]);
        transparentTexture = std::move(made[2]);
        defaultTexturesCreated = true;
    }
    log().logMessage(LOG_DEBUG, "Created default textures (black, white, transparent)");
    return true;
}

// Returns the texture handle in the form of a pointer: 1 is black, 2 white, 3 transparent. The
// value is a CUDA texture object number and must not be dereferenced. Any other kind gives null,
// as does a call before createDefaultTextures has succeeded; only the latter is logged. The
// instance keeps ownership.
void* GenericEffect::getDefaultTexture(int kind) {
    std::lock_guard<std::mutex> lock(textureMutex);
    if (!defaultTexturesCreated) {
        log().logMessage(LOG_ERROR, "Default textures not created yet");
        return nullptr;
    }
    cudaTextureObject_t texture = 0;
    switch (kind) {
        case 1:
            texture = blackTexture.texObj.get();
            break;
        case 2:
            texture = whiteTexture.texObj.get();
            break;
        case 3:
            texture = transparentTexture.texObj.get();
            break;
        default:
            break;
    }
    return reinterpret_cast<void*>(static_cast<uintptr_t>(texture));
}

// Decodes the embedded EXR images named by the definition into CUDA textures, once per instance
// until freeBundledResources. A resource that fails at any step is logged and skipped while the
// others go on, and the result is still true; so true does not mean that each one is present. The
// count in the last log line tells how many were loaded.
bool GenericEffect::loadBundledResources(void* /*unusedA*/, void* /*unusedB*/) {
    if (resourcesLoaded) return true;
    const std::vector<XMLEffectDefinition::ResourceDef>& resources = definition.getBundledResources();
    if (resources.empty()) {
        log().logMessage(LOG_DEBUG, "No bundled resources to load");
        resourcesLoaded = true;
        return true;
    }

    log().logMessage(LOG_INFO, "Loading %zu bundled resources...", resources.size());
    for (const XMLEffectDefinition::ResourceDef& resource : resources) {
        const char* name = resource.name.c_str();
        const size_t dot = resource.file.rfind('.');
        // The lookup key is the file name without its last extension: "noise.v2.exr" becomes
        // "noise.v2", and a name without a dot is used whole.
        const std::string key = dot == std::string::npos ? resource.file : resource.file.substr(0, dot);
        log().logMessage(LOG_DEBUG, "[loadBundledResources] '%s': looking up '%s'", name, key.c_str());
        const EmbeddedResource* embedded = findEmbeddedResource(key.c_str());
        if (!embedded) {
            log().logMessage(LOG_ERROR,
                             "Bundled resource '%s' (file: %s, lookup: %s) not found in embedded data", name,
                             resource.file.c_str(), key.c_str());
            continue;
        }

        log().logMessage(LOG_INFO, "Loading resource '%s': %dx%d, %d channels, %zu bytes", name,
                         embedded->width, embedded->height, embedded->channels, embedded->size);
        float* decoded = nullptr;
        int width = 0;
        int height = 0;
        const char* decodeError = nullptr;
        // The decoder delivers four floats per pixel, RGBA, whatever channels the file holds. That
        // is why the copy below can treat the data as float4 and does not depend on
        // embedded->channels.
        const int status =
            LoadEXRFromMemory(&decoded, &width, &height, embedded->data, embedded->size, &decodeError);
        // The decoder's pixels are malloc'd; they go when this resource is done.
        const std::unique_ptr<float, decltype(&std::free)> pixels(decoded, &std::free);
        if (status != TINYEXR_SUCCESS || !decoded) {
            log().logMessage(LOG_ERROR, "Failed to decode EXR '%s': %s", name,
                             decodeError ? decodeError : "unknown error");
            // The message belongs to the decoder and is released through its own function, after
            // the log line has used it.
            if (decodeError) FreeEXRErrorMessage(decodeError);
            continue;
        }
        log().logMessage(LOG_DEBUG, "Decoded EXR '%s': %dx%d (expected %dx%d from metadata)", name, width,
                         height, embedded->width, embedded->height);
        // The size tested is the decoded one, not the one in the metadata. A side of 16384 passes
        // and 16385 is refused, which also keeps the row size computed below small. The channel
        // count is taken from the metadata and has to be 1 to 4.
        if (width <= 0 || height <= 0 || width > kMaxResourceSide || height > kMaxResourceSide ||
            embedded->channels <= 0 || embedded->channels > 4) {
            log().logMessage(LOG_ERROR, "Failed to decode EXR '%s': %s", name,
                             "image size or channel count out of range");
            continue;
        }

        BundledResourceCache loaded;
        // Unrecognised words fall back instead of failing: a sampler other than "nearest" means
        // linear (0), and a wrap other than "repeat" (1) or "mirror" (2) means clamp (0). These
        // numbers choose the CUDA modes below and are passed on unchanged by
        // populateBundledResources.
        loaded.samplerMode = resource.sampler == "nearest" ? 1 : 0;
        loaded.wrapMode = resource.wrap == "repeat" ? 1 : resource.wrap == "mirror" ? 2 : 0;
        log().logMessage(LOG_DEBUG, "[loadBundledResources] '%s': sampler=%d, wrap=%d", name,
                         loaded.samplerMode, loaded.wrapMode);
        cudaError_t error = allocateArray(loaded.array, cudaCreateChannelDesc<float4>(),
                                          static_cast<size_t>(width), static_cast<size_t>(height));
        if (error != cudaSuccess) {
            log().logMessage(LOG_ERROR, "Failed to allocate CUDA array for '%s': %s", name,
                             cudaGetErrorString(error));
            cudaGetLastError();
            continue;
        }
        // Decoded rows follow each other without padding, so the same figure serves as source
        // pitch and as copy width: 512 pixels give 8192 bytes.
        const size_t rowBytes = static_cast<size_t>(width) * kFloat4Bytes;
        error = cudaMemcpy2DToArray(loaded.array.get(), 0, 0, decoded, rowBytes, rowBytes,
                                    static_cast<size_t>(height), cudaMemcpyHostToDevice);
        if (error != cudaSuccess) {
            log().logMessage(LOG_ERROR, "Failed to copy data to CUDA array for '%s': %s", name,
                             cudaGetErrorString(error));
            cudaGetLastError();
            continue;
        }
        const cudaTextureAddressMode address = loaded.wrapMode == 1   ? cudaAddressModeWrap
                                               : loaded.wrapMode == 2 ? cudaAddressModeMirror
                                                                      : cudaAddressModeClamp;
        const cudaTextureFilterMode filter =
            loaded.samplerMode == 1 ? cudaFilterModePoint : cudaFilterModeLinear;
        error = createTextureObject(loaded.texObj, arrayResource(loaded.array.get()),
                                    textureDescription(address, filter));
        if (error != cudaSuccess) {
            log().logMessage(LOG_ERROR, "Failed to create CUDA texture object for '%s': %s", name,
                             cudaGetErrorString(error));
            cudaGetLastError();
            continue;
        }
        log().logMessage(LOG_INFO, "Created CUDA texture for resource '%s'", name);
        // Records the decoded size, which is what the array really has, even if the metadata named
        // another. The channel count remains the metadata's, although the array always holds four.
        loaded.width = width;
        loaded.height = height;
        loaded.channels = embedded->channels;
        loaded.name = resource.name;
        // Keeps the order of the definition but leaves no gap for a failure: if the second of
        // three resources fails, the third sits at index 1. A position here is therefore not a
        // position in the definition; the name identifies the resource.
        resourceTextures.push_back(std::move(loaded));
    }
    // Set even when some resources failed, so later renders do not decode and log the same
    // failures again.
    resourcesLoaded = true;
    log().logMessage(LOG_INFO, "Loaded %zu/%zu bundled resources successfully", resourceTextures.size(),
                     resources.size());
    return true;
}

// Destroys the loaded resource textures and allows loadBundledResources to run again. A record
// filled earlier by populateBundledResources still holds their handles and name pointers, so it
// must not be used after this.
void GenericEffect::freeBundledResources() {
    if (resourceTextures.empty()) return;
    log().logMessage(LOG_DEBUG, "Freeing %zu bundled resources", resourceTextures.size());
    resourceTextures.clear();  // each record releases its texture, then its array
    resourcesLoaded = false;
}

// Fills the caller's record from the loaded resources, so loadBundledResources has to come first;
// without it the count is 0. Entries beyond count are left as they were.
void GenericEffect::populateBundledResources(BundledResources& record) {
    record.count = 0;
    for (const BundledResourceCache& resource : resourceTextures) {
        // Guards the fixed-size array in the record. What is left out is the tail of the load
        // order, reported after the loop.
        if (record.count >= MAX_BUNDLED_RESOURCES) break;
        ResourceEntry& entry = record.resources[record.count];
        entry.textureObject = resource.texObj.get();
        // Borrowed, not copied: the pointer is valid only while resourceTextures is unchanged. The
        // texture handle above is borrowed in the same way.
        entry.name = resource.name.c_str();
        entry.width = resource.width;
        entry.height = resource.height;
        entry.channels = resource.channels;
        entry.samplerMode = resource.samplerMode;
        entry.wrapMode = resource.wrapMode;
        log().logMessage(LOG_DEBUG, "Populating bundled resource '%s': samplerMode=%d, wrapMode=%d",
                         resource.name.c_str(), resource.samplerMode, resource.wrapMode);
        ++record.count;
    }
    if (resourceTextures.size() > static_cast<size_t>(MAX_BUNDLED_RESOURCES))
        log().logMessage(LOG_ERROR,
                         "WARNING: %zu bundled resources exceed MAX_BUNDLED_RESOURCES (%d), truncated",
                         resourceTextures.size(), MAX_BUNDLED_RESOURCES);
}
