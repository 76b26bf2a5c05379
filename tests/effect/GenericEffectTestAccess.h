/*
 * Lets tests stage, step and inspect a GenericEffect without running a render. The static
 * functions take the instance and either hand out one of its members or pass on to one of its
 * methods; the class has no state of its own. fillDeviceMembers builds a full set of live objects
 * from three helpers: buffer() allocates memory, pitchTexture() lays a view over memory that
 * something else owns, and arrayTexture() makes a texture together with the array behind it. Apart
 * from tapLiveMarker, nothing here takes a lock, so a test that runs threads must do its own
 * locking.
 */
#pragma once

// Reaches the instance's device members and the render's buffer steps, which
// the render road calls and tests drive directly.

#include <cuda_runtime.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "effect/GenericEffect.h"

class GenericEffectTestAccess {
  public:
    // Fills the members that the render road fills, with live objects of the
    // device runtime, as a render of each kind would leave them.
    // hostPixels: device memory standing for a host's image, which a
    // zero-copy view borrows; the caller frees it.
    static void fillDeviceMembers(GenericEffect& effect, void* hostPixels) {
        // The two inputs cover both kinds of ownership: "Source" owns its array, while "Matte" is
        // a view with no array.
        effect.textureCache["Source"] = arrayTexture();
        GenericEffect::TextureCache view;
        view.texObj = pitchTexture(hostPixels);
        // Marks the entry as a zero-copy view; its array member stays empty.
        view.linear = true;
        view.platform = "cuda";
        effect.textureCache["Matte"] = std::move(view);
        effect.blackTexture = arrayTexture();
        effect.whiteTexture = arrayTexture();
        effect.transparentTexture = arrayTexture();
        // Set together with the three textures, so the instance looks as it does after a finished
        // creation.
        effect.defaultTexturesCreated = true;

        GenericEffect::BundledResourceCache resource;
        // A resource entry is of another type than an input entry, so the array and the texture
        // are moved out of a staged one. Moving leaves each handle with a single owner.
        GenericEffect::TextureCache staged = arrayTexture();
        resource.array = std::move(staged.array);
        resource.texObj = std::move(staged.texObj);
        effect.resourceTextures.push_back(std::move(resource));
        effect.resourcesLoaded = true;

        makeOwnStream(effect);

        effect.effectOutputBuffer = buffer();
        // The view is made from the buffer's pointer, so the buffer must be allocated first and
        // must stay in place as long as the texture is used.
        effect.effectOutputTexture = pitchTexture(effect.effectOutputBuffer.get());
        // Buffers and textures are parallel lists: the texture at an index views the buffer at the
        // same index.
        for (int i = 0; i < 2; ++i) {
            effect.pipelineOutputBuffers.push_back(buffer());
            effect.pipelineOutputTextures.push_back(pitchTexture(effect.pipelineOutputBuffers.back().get()));
        }
        // One accumulation buffer takes an entry in three parallel lists: memory, view and name.
        effect.accumulationBuffers.push_back(buffer());
        effect.accumulationTextures.push_back(pitchTexture(effect.accumulationBuffers.back().get()));
        effect.accumulationNames.push_back("trail");
        effect.deviceBufferPointers.push_back(buffer());
        // The second device buffer has a name but no memory, so code that walks these lists also
        // meets an empty entry.
        effect.deviceBufferPointers.emplace_back();
        effect.deviceBufferNames = {"points", "unallocated"};

        // The pool is keyed by the raw pointer of the output buffer, so this has to come after
        // that buffer is allocated.
        effect.bufferPool[effect.effectOutputBuffer.get()].manager = std::make_unique<RenderBufferManager>();
    }

    // A 4x4 float4 device buffer, rows of 64 bytes.
    static DeviceBuffer buffer() {
        DeviceBuffer made;
        // Four rows of four texels at 16 bytes each, 256 bytes in all.
        allocateDeviceBuffer(made, 4 * 4 * 16);
        return made;
    }

    // The instance's own non-blocking stream, as the CUDA fallback path makes it.
    static void makeOwnStream(GenericEffect& effect) {
        createStream(effect.pluginStream, cudaStreamNonBlocking);
        // The flag follows the outcome: if no stream was made, the instance doesn't claim to own
        // one.
        effect.ownsPluginStream = static_cast<bool>(effect.pluginStream);
    }
    // Hands out the raw handle only; the instance keeps the stream, so callers must not destroy
    // it.
    static cudaStream_t ownStream(GenericEffect& effect) { return effect.pluginStream.get(); }
    static std::mutex& renderMutex(GenericEffect& effect) { return effect.renderMutex; }
    static int activeRenders(GenericEffect& effect) { return effect.activeRenders.load(); }
    static RenderBufferManager* activeBufferManager(GenericEffect& effect) {
        return effect.activeBufferManager;
    }
    static bool setStringIfChanged(GenericEffect& effect, const std::string& key, const std::string& text) {
        return effect.setStringIfChanged(key, text);
    }
    // A reference to the live member, so a test can change a capability as well as read it.
    static HostCapabilities& hostCaps(GenericEffect& effect) { return effect.hostCaps; }
    static GenericEffect::TapLiveMarker tapLiveMarker(GenericEffect& effect, int tap) {
        // The marker is returned by value: it is copied under the lock and stays usable after the
        // lock is released.
        std::lock_guard<std::mutex> lock(effect.tapMutex);
        return effect.tapLiveMarkers[tap];
    }

    // Input and default textures.
    static const GenericEffect::TextureCache* cached(GenericEffect& effect, const std::string& name) {
        // Uses find, because the index operator would create the entry that a test wants to prove
        // absent. Null means no entry; otherwise the pointer leads into the cache and is good only
        // while that entry exists.
        auto it = effect.textureCache.find(name);
        return it == effect.textureCache.end() ? nullptr : &it->second;
    }
    static bool defaultsCreated(GenericEffect& effect) { return effect.defaultTexturesCreated; }
    static const std::vector<GenericEffect::BundledResourceCache>& resources(GenericEffect& effect) {
        return effect.resourceTextures;
    }
    static bool resourcesLoaded(GenericEffect& effect) { return effect.resourcesLoaded; }

    // Frame buffers.
    static void allocateOutputBuffers(GenericEffect& effect, int width, int height) {
        effect.allocateOutputBuffers(width, height);
    }
    static void allocateAccumulationBuffers(GenericEffect& effect, int width, int height,
                                            double scale = 1.0) {
        // One scale serves both axes, here and in the other functions that take a scale.
        effect.allocateAccumulationBuffers(width, height, scale, scale);
    }
    static void prepareDeviceBuffers(GenericEffect& effect, int width, int height, double time) {
        effect.prepareDeviceBuffers(width, height, time);
    }
    static std::map<std::string, cudaTextureObject_t> bufferTextures(GenericEffect& effect) {
        // Starts from an empty map, so the result holds just what addBufferTextures puts in.
        std::map<std::string, cudaTextureObject_t> textures;
        effect.addBufferTextures(textures);
        return textures;
    }
    static GenericEffect::AccumulationGate gate(GenericEffect& effect, double time, double scale = 1.0) {
        return effect.evaluateAccumulationGate(time, scale, scale);
    }
    static void copyProcessToAccumulation(GenericEffect& effect, const std::string& process, int index,
                                          bool wroteHostOutput, const void* hostPixels, int hostRowBytes,
                                          double time) {
        effect.copyProcessToAccumulation(process, index, wroteHostOutput, hostPixels, hostRowBytes, nullptr,
                                         time);
    }
    static void copyOutputToAccumulation(GenericEffect& effect, const void* hostPixels, int hostRowBytes,
                                         double time, double scale = 1.0) {
        effect.copyOutputToAccumulation(hostPixels, hostRowBytes, nullptr, time, scale, scale);
    }

    static void* effectOutput(GenericEffect& effect) { return effect.effectOutputBuffer.get(); }
    // A snapshot of borrowed pointers in buffer order. Two snapshots taken around a step show
    // whether the buffers were replaced.
    static std::vector<void*> pipelineBuffers(GenericEffect& effect) {
        std::vector<void*> pointers;
        for (const DeviceBuffer& buffer : effect.pipelineOutputBuffers) pointers.push_back(buffer.get());
        return pointers;
    }
    static size_t framePitch(GenericEffect& effect) { return effect.cachedPitch; }
    static std::vector<void*> accumulationBuffers(GenericEffect& effect) {
        std::vector<void*> pointers;
        for (const DeviceBuffer& buffer : effect.accumulationBuffers) pointers.push_back(buffer.get());
        return pointers;
    }
    static size_t accumulationPitch(GenericEffect& effect) { return effect.accumulationPitch; }
    // Writable, like lastAccumulatedTime below, so a test can set up the history that the
    // accumulation gate judges.
    static bool& accumulationValid(GenericEffect& effect) { return effect.accumulationValid; }
    static double& lastAccumulatedTime(GenericEffect& effect) { return effect.lastAccumulatedTime; }
    static const std::vector<bool>& strobeFlags(GenericEffect& effect) { return effect.strobeFlags; }
    static const DeviceBuffers& deviceBuffers(GenericEffect& effect) { return effect.deviceBuffers; }

    // Audio: what a render that loaded a tool-made analysis leaves for the next parameter change.
    static std::atomic<bool>& stemDropdownsNeedRebuild(GenericEffect& effect) {
        return effect.stemDropdownsNeedRebuild;
    }
    // What the audio tool's completion callback sets.
    static std::atomic<bool>& analysisComplete(GenericEffect& effect) { return effect.analysisComplete; }
    static std::atomic<bool>& analysisFailed(GenericEffect& effect) { return effect.analysisFailed; }

  private:
    // Shared by both texture helpers: coordinates run from 0 to 1, texels are blended linearly,
    // edges are held, and float elements are read as stored.
    static cudaTextureDesc textureDesc() {
        cudaTextureDesc desc{};
        desc.addressMode[0] = desc.addressMode[1] = cudaAddressModeClamp;
        desc.filterMode = cudaFilterModeLinear;
        desc.readMode = cudaReadModeElementType;
        desc.normalizedCoords = 1;
        return desc;
    }

    // Views 2x2 float4 texels with rows 64 bytes apart. A row uses 32 bytes, so the memory must
    // hold at least 64 + 32 = 96 bytes; over a buffer() of 4x4 texels this is the top left
    // quarter. The texture doesn't own the pixels, so they must outlive it.
    static TextureObject pitchTexture(void* pixels) {
        cudaResourceDesc resource{};
        resource.resType = cudaResourceTypePitch2D;
        resource.res.pitch2D.devPtr = pixels;
        resource.res.pitch2D.desc = cudaCreateChannelDesc<float4>();
        resource.res.pitch2D.width = 2;
        resource.res.pitch2D.height = 2;
        resource.res.pitch2D.pitchInBytes = 64;
        TextureObject texture;
        createTextureObject(texture, resource, textureDesc());
        return texture;
    }

    // A 1x1 texture that owns its storage. The array comes first because the texture is created
    // from its handle. No pixels are uploaded, so tests can count or free these objects but
    // shouldn't rely on their colour.
    static GenericEffect::TextureCache arrayTexture() {
        GenericEffect::TextureCache cache;
        allocateArray(cache.array, cudaCreateChannelDesc<float4>(), 1, 1);
        cudaResourceDesc resource{};
        resource.resType = cudaResourceTypeArray;
        resource.res.array.array = cache.array.get();
        createTextureObject(cache.texObj, resource, textureDesc());
        cache.width = cache.height = 1;
        cache.platform = "cuda";
        return cache;
    }
};
