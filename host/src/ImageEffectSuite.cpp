// The image effect suite: effect, clip and image handles, image memory.
#include <cstdlib>

#include "Suites.h"
#include "ofxhost/EffectInstance.h"
#include "ofxhost/EffectNode.h"

namespace ofxhost {

namespace {

// imageMemoryAlloc's blocks: lock counting as the standard describes, the
// memory itself plain host memory.
struct ImageMemoryBlock {
    static constexpr uint32_t kMagic = 0x494d454d;  // "IMEM"
    uint32_t magic = kMagic;
    void* data = nullptr;
    // Nothing else reads this count: the data stays at one address from allocation to free, locked
    // or not.
    int locks = 0;
};

// Turns a handle back into its block, or null when the handle is null or the tag differs. The tag
// is read through the handle, so the handle must point at readable memory.
ImageMemoryBlock* memoryBlock(OfxImageMemoryHandle handle) {
    auto* block = reinterpret_cast<ImageMemoryBlock*>(handle);
    return block && block->magic == ImageMemoryBlock::kMagic ? block : nullptr;
}

// A null out pointer gets the same status as an unknown handle.
OfxStatus getPropertySet(OfxImageEffectHandle h, OfxPropertySetHandle* out) {
    return guarded([&] {
        EffectNode* node = EffectNode::fromHandle(h);
        if (!node || !out) return kOfxStatErrBadHandle;
        *out = node->properties().handle();
        return kOfxStatOK;
    });
}

OfxStatus getParamSet(OfxImageEffectHandle h, OfxParamSetHandle* out) {
    return guarded([&] {
        EffectNode* node = EffectNode::fromHandle(h);
        if (!node || !out) return kOfxStatErrBadHandle;
        *out = node->params().handle();
        return kOfxStatOK;
    });
}

// Clips can be defined only on a descriptor; an instance is refused as a bad handle. The property
// set output is optional.
OfxStatus clipDefine(OfxImageEffectHandle h, const char* name, OfxPropertySetHandle* out) {
    return guarded([&] {
        EffectNode* node = EffectNode::fromHandle(h);
        if (!node || !name) return kOfxStatErrBadHandle;
        if (node->kind() != EffectNode::Kind::Descriptor) return kOfxStatErrBadHandle;
        Clip* clip = node->defineClip(name);
        // A null from defineClip is reported to the plug-in as a name already in use.
        if (!clip) return kOfxStatErrExists;
        if (out) *out = clip->properties().handle();
        return kOfxStatOK;
    });
}

// Unlike clipDefine, this does not look at the node's kind. Either output may be null, so a
// plug-in can ask for just the clip or just its properties.
OfxStatus clipGetHandle(OfxImageEffectHandle h, const char* name, OfxImageClipHandle* clip,
                        OfxPropertySetHandle* props) {
    return guarded([&] {
        EffectNode* node = EffectNode::fromHandle(h);
        if (!node || !name) return kOfxStatErrBadHandle;
        Clip* c = node->clip(name);
        // The effect is valid but has no clip of this name, hence a status other than bad handle.
        if (!c) return kOfxStatErrUnknown;
        if (clip) *clip = c->handle();
        if (props) *props = c->properties().handle();
        return kOfxStatOK;
    });
}

OfxStatus clipGetPropertySet(OfxImageClipHandle h, OfxPropertySetHandle* out) {
    return guarded([&] {
        Clip* clip = Clip::fromHandle(h);
        if (!clip || !out) return kOfxStatErrBadHandle;
        *out = clip->properties().handle();
        return kOfxStatOK;
    });
}

// The region argument is unnamed and unused: fetchImage gets only the clip and the time, so a
// plug-in's requested region does not narrow the image.
OfxStatus clipGetImage(OfxImageClipHandle h, OfxTime time, const OfxRectD*, OfxPropertySetHandle* out) {
    return guarded([&] {
        Clip* clip = Clip::fromHandle(h);
        if (!clip || !out) return kOfxStatErrBadHandle;
        EffectInstance* instance = clip->effect().instance();
        // Images exist only for an instance, so a clip whose effect yields none is refused.
        if (!instance) return kOfxStatErrBadHandle;
        return instance->fetchImage(*clip, time, out);
    });
}

// The image's property set alone identifies what to release; no clip or effect is needed.
OfxStatus clipReleaseImage(OfxPropertySetHandle image) {
    return guarded([&] { return EffectInstance::releaseImage(image); });
}

// Needs an instance for the same reason as clipGetImage, and writes the result straight into the
// caller's rectangle.
OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle h, OfxTime time, OfxRectD* bounds) {
    return guarded([&] {
        Clip* clip = Clip::fromHandle(h);
        if (!clip || !bounds) return kOfxStatErrBadHandle;
        EffectInstance* instance = clip->effect().instance();
        if (!instance) return kOfxStatErrBadHandle;
        return instance->regionOfDefinition(*clip, time, bounds);
    });
}

// Zero tells the plug-in to carry on, so a render that polls this is never asked to stop.
int abortRender(OfxImageEffectHandle) {
    return 0;
}

// The effect handle is ignored: a block belongs to no effect and lasts until imageMemoryFree is
// called on it.
OfxStatus imageMemoryAlloc(OfxImageEffectHandle, size_t nBytes, OfxImageMemoryHandle* out) {
    return guarded([&] {
        if (!out) return kOfxStatErrBadHandle;
        auto* block = new ImageMemoryBlock;
        // malloc may return null for zero bytes, which would look like a lack of memory; asking
        // for one byte keeps the two apart.
        block->data = std::malloc(nBytes ? nBytes : 1);
        if (!block->data) {
            // On failure the block goes too, and the caller's handle is left unwritten.
            delete block;
            return kOfxStatErrMemory;
        }
        *out = reinterpret_cast<OfxImageMemoryHandle>(block);
        return kOfxStatOK;
    });
}

// The data is a separate allocation, so it is freed first, while the block still holds its
// pointer. Outstanding locks do not prevent the free.
OfxStatus imageMemoryFree(OfxImageMemoryHandle h) {
    ImageMemoryBlock* block = memoryBlock(h);
    if (!block) return kOfxStatErrBadHandle;
    std::free(block->data);
    block->magic = 0;
    delete block;
    return kOfxStatOK;
}

// Repeated locks return the same pointer. The count rises only after both arguments have passed,
// so a refused call leaves it unchanged.
OfxStatus imageMemoryLock(OfxImageMemoryHandle h, void** out) {
    ImageMemoryBlock* block = memoryBlock(h);
    if (!block || !out) return kOfxStatErrBadHandle;
    ++block->locks;
    *out = block->data;
    return kOfxStatOK;
}

OfxStatus imageMemoryUnlock(OfxImageMemoryHandle h) {
    ImageMemoryBlock* block = memoryBlock(h);
    if (!block) return kOfxStatErrBadHandle;
    // An extra unlock stops at zero and still succeeds: one lock and two unlocks take the count
    // through 1, 0, 0.
    if (block->locks > 0) --block->locks;
    return kOfxStatOK;
}

// Filled by position, so the order must be that of OfxImageEffectSuiteV1. The compiler would not
// notice imageMemoryFree and imageMemoryUnlock swapped, as their signatures are the same.
const OfxImageEffectSuiteV1 kSuite = {
    getPropertySet,     getParamSet,      clipDefine,       clipGetHandle,
    clipGetPropertySet, clipGetImage,     clipReleaseImage, clipGetRegionOfDefinition,
    abortRender,        imageMemoryAlloc, imageMemoryFree,  imageMemoryLock,
    imageMemoryUnlock,
};

}  // namespace

// The table is a constant with static storage, so a plug-in may keep the pointer between calls.
const OfxImageEffectSuiteV1* imageEffectSuite() {
    return &kSuite;
}

}  // namespace ofxhost
