/*
 * Runs one instance of an effect: it copies the descriptor onto its own node, sends actions to the
 * plug-in and serves the images the plug-in fetches. Most actions pass through asAction, which
 * delivers queued parameter changes once the outermost action on the thread has ended. A render
 * registers its output buffer under the calling thread, where fetchImage finds it; input buffers
 * are cached per clip. Live images are also listed for the whole process, so a bare handle leads
 * to its owner. create() must succeed before plug-in writes count as changes. mutex_ guards the
 * instance's state and inputBufferMutex_ the input cache.
 */
#include "ofxhost/EffectInstance.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <pthread.h>

#include "ofxGPURender.h"
#include "ofxhost/EffectDescription.h"
#include "ofxhost/EffectPlugin.h"
#include "ofxhost/Host.h"
#include "ofxhost/HostError.h"

namespace ofxhost {

namespace {

// kOfxStatReplyDefault is how a plug-in says that it leaves an action to the default behaviour, so
// it counts as success here. isIdentity must not use this test, since there the two replies mean
// different things.
bool succeeded(OfxStatus status) {
    return status == kOfxStatOK || status == kOfxStatReplyDefault;
}

// Live image handles of every instance of the process: clipReleaseImage gets
// nothing but the handle, so the owner is looked up before it is touched.
// Every image fetch and release of every instance takes the lock, so fork
// handlers take it before a fork and release it after, in parent and child:
// a child of a process whose other threads render then finds it free.
std::mutex& registryMutex() {
    static std::mutex* const m = [] {
        auto* made = new std::mutex;  // never destroyed, for the handlers
        // Lambdas without captures convert to the plain function pointers pthread_atfork takes,
        // which is why they call registryMutex() again. Sitting in the initialiser of a static,
        // the registration happens once, on first use.
        pthread_atfork([] { registryMutex().lock(); }, [] { registryMutex().unlock(); },
                       [] { registryMutex().unlock(); });
        return made;
    }();
    return *m;
}
// Returns the map without locking it: callers hold registryMutex() for as long as they use the map
// or an iterator into it.
std::map<PropertySet*, EffectInstance*>& registry() {
    static std::map<PropertySet*, EffectInstance*> r;
    return r;
}

// Counts the actions under way on this thread, across instances. A change queued while it is above
// 0 waits until it is back at 0; being per thread, one thread's render does not hold up delivery
// on another.
thread_local int tActionDepth = 0;

constexpr int kMaxDeliveryRounds = 64;

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    const size_t b = s.find_last_not_of(" \t");
    // Blank text has to be caught first: a is then npos, and substr would throw for it.
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The whole text has to be one number. Reading "0.5" reaches the end and passes; "0.5x" and "1 2"
// stop early, so eof() is false and they fail. Trimming matters because a trailing blank would
// also stop the read early. The classic locale keeps the decimal point a point whatever locale the
// process uses.
bool parseNumber(const std::string& text, double* value) {
    const std::string t = trim(text);
    if (t.empty()) return false;
    std::istringstream in(t);
    in.imbue(std::locale::classic());
    in >> *value;
    return !in.fail() && in.eof();
}

// "0.5", or "(0, 0.5, 1)" for several numbers.
std::string numbersText(const std::vector<double>& values) {
    std::string out;
    for (double v : values) {
        char number[32];
        std::snprintf(number, sizeof number, "%g", v);
        // A missing limit is held as plus or minus DBL_MAX, and the note about clamping should
        // show it as inf rather than as a 300-digit magnitude.
        const std::string item = v >= DBL_MAX ? "inf" : v <= -DBL_MAX ? "-inf" : number;
        out += (out.empty() ? "" : ", ") + item;
    }
    return values.size() == 1 ? out : "(" + out + ")";
}

}  // namespace

EffectInstance::EffectInstance(EffectPlugin& plugin, const std::string& context, EffectNode& descriptor)
    : plugin_(plugin),
      host_(plugin.host()),
      context_(context),
      node_(plugin.host(), EffectNode::Kind::Instance, "effect instance") {
    node_.setInstance(this);
    PropertySet& p = node_.properties();
    // The copy comes first and the instance's own values after it; the other way round the
    // descriptor's type and context would overwrite them.
    p.copyFrom(descriptor.properties());
    p.setString(kOfxPropType, kOfxTypeImageEffectInstance);
    p.setString(kOfxImageEffectPropContext, context);
    // Cleared after the copy, so that a data pointer set on the descriptor is not taken over by
    // the instance.
    p.setPointer(kOfxPropInstanceData, nullptr);
    p.setInt(kOfxPropIsInteractive, 0);
    // Starting values: setOutputSize later replaces the size and extent, and setFrameRange the
    // effect duration.
    p.setDoubles(kOfxImageEffectPropProjectSize, {1920.0, 1080.0});
    p.setDoubles(kOfxImageEffectPropProjectOffset, {0.0, 0.0});
    p.setDoubles(kOfxImageEffectPropProjectExtent, {1920.0, 1080.0});
    p.setDouble(kOfxImageEffectPropProjectPixelAspectRatio, 1.0);
    p.setDouble(kOfxImageEffectInstancePropEffectDuration, 1.0);
    p.setDouble(kOfxImageEffectPropFrameRate, 24.0);
    p.setInt(kOfxImageEffectInstancePropSequentialRender, 0);
    // Clips are rebuilt from the descriptor in the same way, copy first. Format values are fixed
    // to float RGBA, premultiplied, which is also what fetchImage reports for the images.
    for (Clip* source : descriptor.clips()) {
        Clip* clip = node_.defineClip(source->name());
        PropertySet& c = clip->properties();
        c.copyFrom(source->properties());
        c.setString(kOfxImageEffectPropPixelDepth, kOfxBitDepthFloat);
        c.setString(kOfxImageEffectPropComponents, kOfxImageComponentRGBA);
        c.setString(kOfxImageClipPropUnmappedPixelDepth, kOfxBitDepthFloat);
        c.setString(kOfxImageClipPropUnmappedComponents, kOfxImageComponentRGBA);
        c.setString(kOfxImageEffectPropPreMultiplication, kOfxImagePreMultiplied);
        c.setDouble(kOfxImagePropPixelAspectRatio, 1.0);
        c.setDouble(kOfxImageEffectPropFrameRate, 24.0);
        c.setDoubles(kOfxImageEffectPropFrameRange, {0.0, 0.0});
        c.setDouble(kOfxImageEffectPropUnmappedFrameRate, 24.0);
        c.setDoubles(kOfxImageEffectPropUnmappedFrameRange, {0.0, 0.0});
        c.setString(kOfxImageClipPropFieldOrder, kOfxImageFieldNone);
        c.setInt(kOfxImageClipPropContinuousSamples, 0);
        // The output is connected from the start, whereas an input becomes connected through
        // setInput.
        c.setInt(kOfxImageClipPropConnected, source->name() == kOfxImageEffectOutputClipName ? 1 : 0);
    }
    for (Param* source : descriptor.params().params()) node_.params().instantiate(*source);
}

// The destroy action has to go out while the node still exists. Images the plug-in never released
// are then struck from the registry, so a late releaseImage gets a bad handle status instead of
// reaching this dead object.
EffectInstance::~EffectInstance() {
    if (created_) destroy();
    std::lock_guard<std::mutex> registryLock(registryMutex());
    for (auto& entry : liveImages_) registry().erase(entry.first);
}

OfxStatus EffectInstance::create() {
    const OfxStatus status = action(kOfxActionCreateInstance, nullptr, nullptr);
    // Set after the action has returned, so parameter writes made inside the create action find
    // created_ false and are ignored by paramChangedByPlugin. A failed create leaves it false, and
    // then no destroy action is sent.
    created_ = succeeded(status);
    return status;
}

OfxStatus EffectInstance::destroy() {
    if (!created_) return kOfxStatOK;
    // Cleared before the action: a second call returns at once, and writes the plug-in makes while
    // being destroyed are not queued. The action goes straight to callAction, so no change
    // delivery follows it.
    created_ = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pendingChanges_.clear();
    }
    return plugin_.callAction(kOfxActionDestroyInstance, node_.handle(), nullptr, nullptr);
}

OfxStatus EffectInstance::action(const char* name, PropertySet* inArgs, PropertySet* outArgs) {
    return asAction([&] { return plugin_.callAction(name, node_.handle(), inArgs, outArgs); });
}

// With an action nested in another the depth runs 1, 2, 1, 0, and delivery happens at the last
// step alone, when the plug-in is no longer inside a call on this thread. The returned status is
// that of the call, not of the deliveries.
OfxStatus EffectInstance::asAction(const std::function<OfxStatus()>& call) {
    ++tActionDepth;
    const OfxStatus status = call();
    --tActionDepth;
    if (tActionDepth == 0) deliverPendingChanges();
    return status;
}

void EffectInstance::setConnected(Clip& clip, bool connected) {
    clip.properties().setInt(kOfxImageClipPropConnected, connected ? 1 : 0);
}

Clip& EffectInstance::requireClip(const std::string& clipName) const {
    Clip* c = clip(clipName);
    if (!c) {
        std::string names;
        for (Clip* each : node_.clips()) names += (names.empty() ? "" : ", ") + each->name();
        throw HostError("unknown clip '" + clipName + "' (clips: " + names + ")");
    }
    return *c;
}

void EffectInstance::setInput(const std::string& clipName, std::shared_ptr<const HostImage> image) {
    // Looked up before anything is stored, so an unknown name throws and leaves the inputs as they
    // were.
    Clip* c = &requireClip(clipName);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inputs_[clipName] = std::move(image);
    }
    {
        std::lock_guard<std::mutex> lock(inputBufferMutex_);
        // The cached buffer was made from the previous image. A fetched image that still uses it
        // holds its own reference, so erasing it here does not pull the pixels away. The two
        // mutexes are taken one after the other, not nested.
        inputBuffers_.erase(clipName);
    }
    setConnected(*c, true);
}

void EffectInstance::disconnectInput(const std::string& clipName) {
    Clip* c = clip(clipName);
    // An unknown clip is ignored here, whereas setInput throws for it.
    if (!c) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inputs_.erase(clipName);
    }
    {
        std::lock_guard<std::mutex> lock(inputBufferMutex_);
        inputBuffers_.erase(clipName);
    }
    setConnected(*c, false);
}

// Existing output buffers are not touched: nextOutputBuffer compares each with the new bounds when
// its turn comes and replaces it then.
void EffectInstance::setOutputSize(int width, int height) {
    std::lock_guard<std::mutex> lock(mutex_);
    outputWidth_ = width;
    outputHeight_ = height;
    node_.properties().setDoubles(kOfxImageEffectPropProjectSize, {double(width), double(height)});
    node_.properties().setDoubles(kOfxImageEffectPropProjectExtent, {double(width), double(height)});
}

// The configured offset moves the whole rectangle: offset (10, 20) with size 100 by 50 gives 10,
// 20, 110, 70. It locks mutex_, which is not recursive, so it must not be called with that mutex
// held.
OfxRectI EffectInstance::outputBounds() const {
    OfxPointI offset{0, 0};
    auto it = host_.config().clipOffsets.find(kOfxImageEffectOutputClipName);
    if (it != host_.config().clipOffsets.end()) offset = it->second;
    std::lock_guard<std::mutex> lock(mutex_);
    return OfxRectI{offset.x, offset.y, offset.x + outputWidth_, offset.y + outputHeight_};
}

OfxRectI EffectInstance::inputBounds(const std::string& clipName, const HostImage& image) const {
    OfxPointI offset{0, 0};
    auto it = host_.config().clipOffsets.find(clipName);
    if (it != host_.config().clipOffsets.end()) offset = it->second;
    return OfxRectI{offset.x, offset.y, offset.x + image.width, offset.y + image.height};
}

double EffectInstance::time() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return time_;
}

void EffectInstance::setTime(double time) {
    std::lock_guard<std::mutex> lock(mutex_);
    time_ = time;
}

OfxRangeD EffectInstance::timeLineBounds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeLine_;
}

void EffectInstance::setTimeLineBounds(double first, double last) {
    std::lock_guard<std::mutex> lock(mutex_);
    timeLine_ = OfxRangeD{first, last};
}

OfxPointD EffectInstance::renderScale() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return renderScale_;
}

void EffectInstance::setRenderScale(OfxPointD scale) {
    std::lock_guard<std::mutex> lock(mutex_);
    renderScale_ = scale;
}

void EffectInstance::setFrameRange(double first, double last) {
    // Both ends are included: frames 1 to 10 last 10 frames, and a single frame lasts 1.
    node_.properties().setDouble(kOfxImageEffectInstancePropEffectDuration, last - first + 1.0);
    for (Clip* c : node_.clips()) {
        c->properties().setDoubles(kOfxImageEffectPropFrameRange, {first, last});
        c->properties().setDoubles(kOfxImageEffectPropUnmappedFrameRange, {first, last});
    }
}

std::shared_ptr<ImageBuffer> EffectInstance::nextOutputBuffer() {
    const HostConfig& config = host_.config();
    // Read before the lock below, because outputBounds() takes the same mutex.
    const OfxRectI bounds = outputBounds();
    std::lock_guard<std::mutex> lock(mutex_);
    // A configured count of zero or less still gives a ring of one, which also keeps the modulo
    // below from dividing by zero.
    const size_t count = static_cast<size_t>(std::max(1, config.outputBufferCount));
    if (outputRing_.size() != count) {
        outputRing_.resize(count);
        ringNext_ = 0;
    }
    // Needs mutex_ held, as it walks renderOutputs_; a buffer is busy while a thread has it
    // registered there.
    auto inUse = [&](const std::shared_ptr<ImageBuffer>& buffer) {
        for (const auto& entry : renderOutputs_)
            if (entry.second == buffer) return true;
        return false;
    };
    // Round-robin over the ring, skipping buffers that a render running on
    // another thread is writing; with every one busy the render gets a buffer
    // of its own outside the ring.
    std::shared_ptr<ImageBuffer> chosen;
    for (size_t tried = 0; tried < count && !chosen; ++tried) {
        // A reference into the ring, so that a replacement made below lands in the slot. The
        // position moves on past busy buffers too: with three slots and ringNext_ at 4, slots 1, 2
        // and 0 are tried.
        auto& buffer = outputRing_[ringNext_++ % count];
        if (buffer && inUse(buffer)) continue;
        if (!buffer ||
            !buffer->matches(bounds, config.imageMemory, config.rowPaddingBytes, config.negativeRowBytes))
            buffer = std::make_shared<ImageBuffer>(bounds, config.imageMemory, config.rowPaddingBytes,
                                                   config.negativeRowBytes);
        chosen = buffer;
    }
    if (!chosen)
        chosen = std::make_shared<ImageBuffer>(bounds, config.imageMemory, config.rowPaddingBytes,
                                               config.negativeRowBytes);
    // From here the buffer counts as busy, and fetches on this thread get it. The entry has to be
    // erased by the caller: render does it through Release, currentOutputBuffer by hand.
    renderOutputs_[std::this_thread::get_id()] = chosen;
    lastOutput_ = chosen;
    return chosen;
}

std::shared_ptr<ImageBuffer> EffectInstance::inputBuffer(const std::string& clipName,
                                                         const std::shared_ptr<const HostImage>& source) {
    const HostConfig& config = host_.config();
    const OfxRectI bounds = inputBounds(clipName, *source);
    // Held until the upload is over, so a second thread asking for the same clip waits and then
    // reuses the buffer instead of making another. It is separate from mutex_, so the rest of the
    // state stays reachable meanwhile.
    std::lock_guard<std::mutex> lock(inputBufferMutex_);
    InputBuffer& cached = inputBuffers_[clipName];
    // The same image is recognised by its pointer. This is reliable because the cache entry keeps
    // the image alive, so its address cannot be taken by a new one. A changed offset or memory
    // layout also forces a new buffer.
    if (cached.source == source && cached.buffer &&
        cached.buffer->matches(bounds, config.imageMemory, config.rowPaddingBytes, config.negativeRowBytes))
        return cached.buffer;
    cached = InputBuffer{};  // the old copy goes before the new one is made
    std::shared_ptr<ImageBuffer> buffer;
    // With host memory, no row padding and rows in positive order, the buffer can be built on the
    // source image itself and no upload is needed. An image without pixels takes the other branch.
    if (config.imageMemory == ImageMemory::Host && config.rowPaddingBytes == 0 && !config.negativeRowBytes &&
        !source->pixels.empty()) {
        buffer = std::make_shared<ImageBuffer>(OfxPointI{bounds.x1, bounds.y1}, source);
    } else {
        buffer = std::make_shared<ImageBuffer>(bounds, config.imageMemory, config.rowPaddingBytes,
                                               config.negativeRowBytes);
        buffer->upload(
            *source, config.cudaEnabled && config.uploadsOnRenderStream ? host_.renderCudaStream() : nullptr);
    }
    // Stored after the upload has returned: if it throws, the entry stays empty and the next fetch
    // starts again.
    cached = InputBuffer{source, buffer};
    return buffer;
}

// Looks first for the output of a render on this thread, then for the last output of any thread,
// which is what a plug-in's own worker thread gets while fetching. With neither, a buffer is made.
std::shared_ptr<ImageBuffer> EffectInstance::currentOutputBuffer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = renderOutputs_.find(std::this_thread::get_id());
        if (it != renderOutputs_.end()) return it->second;
        if (lastOutput_) return lastOutput_;
    }
    // Called with the lock released, since nextOutputBuffer() takes mutex_ itself.
    auto buffer = nextOutputBuffer();
    std::lock_guard<std::mutex> lock(mutex_);
    renderOutputs_.erase(std::this_thread::get_id());  // not a render: only remembered as the last output
    return buffer;
}

// One entry per ring slot, null where no buffer has been made yet. Buffers made outside the ring
// because every slot was busy are not listed.
std::vector<void*> EffectInstance::outputBufferPointers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<void*> out;
    for (const auto& buffer : outputRing_) out.push_back(buffer ? buffer->data() : nullptr);
    return out;
}

OfxStatus EffectInstance::fetchImage(Clip& clip, double time, OfxPropertySetHandle* image) {
    const HostConfig& config = host_.config();
    const std::string& name = clip.name();
    // Clips named in the configuration fail before anything is looked up, the output included,
    // which lets a plug-in's handling of failed fetches be exercised.
    if (config.failingClips.count(name)) return kOfxStatFailed;
    std::shared_ptr<ImageBuffer> buffer;
    if (name == kOfxImageEffectOutputClipName) {
        buffer = currentOutputBuffer();
    } else {
        std::shared_ptr<const HostImage> source;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = inputs_.find(name);
            if (it != inputs_.end()) source = it->second;
        }
        if (!source) return kOfxStatFailed;
        buffer = inputBuffer(name, source);
    }
    auto props = std::make_unique<PropertySet>(&host_, "image " + name);
    PropertySet& p = *props;
    const OfxRectI& b = buffer->bounds();
    p.setString(kOfxPropType, kOfxTypeImage);
    p.setPointer(kOfxImagePropData, buffer->data());
    p.setInts(kOfxImagePropBounds, {b.x1, b.y1, b.x2, b.y2});
    p.setInts(kOfxImagePropRegionOfDefinition, {b.x1, b.y1, b.x2, b.y2});
    p.setInt(kOfxImagePropRowBytes, buffer->rowBytes());
    p.setString(kOfxImageEffectPropPixelDepth, kOfxBitDepthFloat);
    p.setString(kOfxImageEffectPropComponents, kOfxImageComponentRGBA);
    p.setString(kOfxImageEffectPropPreMultiplication, kOfxImagePreMultiplied);
    p.setDouble(kOfxImagePropPixelAspectRatio, 1.0);
    // Read before mutex_ is taken below, because renderScale() locks it as well.
    const OfxPointD scale = renderScale();
    p.setDoubles(kOfxImageEffectPropRenderScale, {scale.x, scale.y});
    p.setString(kOfxImagePropField, kOfxImageFieldNone);
    // The raw pointer is kept because props is moved into liveImages_ below, after which it is
    // null. The object itself does not move, so the pointer stays valid as key and handle.
    PropertySet* handle = props.get();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        p.setString(kOfxImagePropUniqueIdentifier,
                    name + "@" + std::to_string(time) + "#" + std::to_string(++imageCounter_));
        // The entry owns the property set and shares the buffer, so the data pointer given to the
        // plug-in stays valid until the release, even if the input is replaced or disconnected
        // before.
        liveImages_[handle] = LiveImage{std::move(props), std::move(buffer)};
    }
    {
        std::lock_guard<std::mutex> registryLock(registryMutex());
        // Registered after the entry in liveImages_ exists, so a handle found in the registry has
        // an image behind it.
        registry()[handle] = this;
    }
    *image = handle->handle();
    return kOfxStatOK;
}

OfxStatus EffectInstance::releaseImage(OfxPropertySetHandle image) {
    // The pointer serves as a search key and is not dereferenced, so an unknown or already
    // released handle ends in kOfxStatErrBadHandle without touching freed memory.
    auto* key = reinterpret_cast<PropertySet*>(image);
    EffectInstance* owner = nullptr;
    {
        std::lock_guard<std::mutex> registryLock(registryMutex());
        auto it = registry().find(key);
        if (it == registry().end()) return kOfxStatErrBadHandle;
        owner = it->second;
        // Finding and erasing happen under one lock, so of two threads releasing the same handle
        // just one goes on.
        registry().erase(it);
    }
    // Declared outside the locked block so that the property set and perhaps the last reference to
    // the buffer are destroyed after the owner's mutex is free again.
    LiveImage released;
    {
        std::lock_guard<std::mutex> lock(owner->mutex_);
        auto it = owner->liveImages_.find(key);
        if (it == owner->liveImages_.end()) return kOfxStatErrBadHandle;
        released = std::move(it->second);
        owner->liveImages_.erase(it);
    }
    return kOfxStatOK;
}

int EffectInstance::unreleasedImages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(liveImages_.size());
}

OfxStatus EffectInstance::regionOfDefinition(Clip& clip, double, OfxRectD* bounds) {
    // An input without an image keeps this empty rectangle and still reports kOfxStatOK, unlike
    // fetchImage, which fails. The time argument is ignored, as an input is one image for all
    // times.
    OfxRectI b{0, 0, 0, 0};
    if (clip.name() == kOfxImageEffectOutputClipName) {
        b = outputBounds();
    } else {
        std::shared_ptr<const HostImage> source;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = inputs_.find(clip.name());
            if (it != inputs_.end()) source = it->second;
        }
        if (source) b = inputBounds(clip.name(), *source);
    }
    *bounds = OfxRectD{double(b.x1), double(b.y1), double(b.x2), double(b.y2)};
    return kOfxStatOK;
}

// Shared by render and isIdentity, so both ask about the same window: the full output bounds, at
// the current render scale.
void EffectInstance::fillRenderArgs(PropertySet& args, double time) {
    const OfxRectI window = outputBounds();
    args.setDouble(kOfxPropTime, time);
    args.setString(kOfxImageEffectPropFieldToRender, kOfxImageFieldNone);
    args.setInts(kOfxImageEffectPropRenderWindow, {window.x1, window.y1, window.x2, window.y2});
    const OfxPointD scale = renderScale();
    args.setDoubles(kOfxImageEffectPropRenderScale, {scale.x, scale.y});
}

OfxStatus EffectInstance::render(double time, HostImage* output) {
    // The empty function is passed with its full type to pick the other overload; nothing is
    // downloaded then. With an output given, it is written only after a successful render.
    if (!output) return render(time, std::function<void(const ImageBuffer&)>());
    return render(time, [output](const ImageBuffer& buffer) { *output = buffer.download(); });
}

OfxStatus EffectInstance::render(double time, const std::function<void(const ImageBuffer&)>& read) {
    const HostConfig& config = host_.config();
    std::shared_ptr<ImageBuffer> buffer = nextOutputBuffer();  // registered as this thread's output
    // Once released, a render on another thread may take the buffer from the
    // ring: it stays this render's until read has returned or thrown.
    struct Release {
        EffectInstance& instance;
        ~Release() {
            std::lock_guard<std::mutex> lock(instance.mutex_);
            instance.renderOutputs_.erase(std::this_thread::get_id());
        }
    } release{*this};
    // Fills the device buffer with a known value before the plug-in runs, on the stream the
    // plug-in is also given. Pixels the plug-in leaves unwritten then show that value rather than
    // an earlier frame.
    if (config.cudaEnabled && config.uploadsOnRenderStream && buffer->memory() == ImageMemory::Device) {
        HostImage earlier(buffer->width(), buffer->height());
        std::fill(earlier.pixels.begin(), earlier.pixels.end(), kEarlierOutputValue);
        buffer->upload(earlier, host_.renderCudaStream());
    }
    PropertySet args(&host_, "render args");
    fillRenderArgs(args, time);
    args.setInt(kOfxImageEffectPropSequentialRenderStatus, 0);
    args.setInt(kOfxImageEffectPropInteractiveRenderStatus, 0);
    args.setInt(kOfxImageEffectPropRenderQualityDraft, 0);
    args.setInt(kOfxImageEffectPropCudaEnabled, config.cudaEnabled ? 1 : 0);
    args.setPointer(kOfxImageEffectPropCudaStream, config.cudaEnabled ? host_.renderCudaStream() : nullptr);
    args.setInt(kOfxImageEffectPropOpenCLEnabled, config.openCLEnabled ? 1 : 0);
    args.setPointer(kOfxImageEffectPropOpenCLCommandQueue, nullptr);
    args.setInt(kOfxImageEffectPropMetalEnabled, config.metalEnabled ? 1 : 0);
    args.setPointer(kOfxImageEffectPropMetalCommandQueue, nullptr);
    const OfxStatus status = action(kOfxImageEffectActionRender, &args, nullptr);
    // Changes queued during the render have been delivered by now, since action() does so before
    // returning. A failed render is not read, and its status goes back to the caller.
    if (read && succeeded(status)) read(*buffer);
    return status;
}

OfxStatus EffectInstance::beginSequenceRender(double first, double last) {
    return sequenceRenderAction(kOfxImageEffectActionBeginSequenceRender, first, last);
}

OfxStatus EffectInstance::endSequenceRender(double first, double last) {
    return sequenceRenderAction(kOfxImageEffectActionEndSequenceRender, first, last);
}

// Begin and end sequence render take the same arguments: a non-interactive,
// full-scale sequential render of the frames first to last.
OfxStatus EffectInstance::sequenceRenderAction(const char* name, double first, double last) {
    PropertySet args(&host_, "sequence args");
    args.setDoubles(kOfxImageEffectPropFrameRange, {first, last});
    args.setDouble(kOfxImageEffectPropFrameStep, 1.0);
    args.setInt(kOfxPropIsInteractive, 0);
    args.setDoubles(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    args.setInt(kOfxImageEffectPropSequentialRenderStatus, 1);
    args.setInt(kOfxImageEffectPropInteractiveRenderStatus, 0);
    return action(name, &args, nullptr);
}

IdentityResult EffectInstance::isIdentity(double time) {
    PropertySet args(&host_, "identity args");
    fillRenderArgs(args, time);
    PropertySet out(&host_, "identity result");
    // Defaults in case the plug-in sets neither: an empty clip name and the requested time, which
    // is what the result then holds.
    out.setString(kOfxPropName, "");
    out.setDouble(kOfxPropTime, time);
    IdentityResult result;
    result.status = action(kOfxImageEffectActionIsIdentity, &args, &out);
    // Just kOfxStatOK means identity; kOfxStatReplyDefault means that the frame has to be
    // rendered.
    result.identity = result.status == kOfxStatOK;
    result.clip = out.getString(kOfxPropName);
    result.time = out.getDouble(kOfxPropTime, 0, time);
    return result;
}

OfxStatus EffectInstance::getClipPreferences(PropertySet& out) {
    // The host's defaults are written before the action, so whatever the plug-in does not set
    // keeps them. Per-clip names are a prefix plus the clip name, such as
    // OfxImageClipPropDepth_Source.
    for (Clip* c : node_.clips()) {
        out.setString("OfxImageClipPropComponents_" + c->name(), kOfxImageComponentRGBA);
        out.setString("OfxImageClipPropDepth_" + c->name(), kOfxBitDepthFloat);
        out.setDouble("OfxImageClipPropPAR_" + c->name(), 1.0);
    }
    out.setDouble(kOfxImageEffectPropFrameRate, 24.0);
    out.setDouble(kOfxImagePropPixelAspectRatio, 1.0);
    out.setString(kOfxImageClipPropFieldOrder, kOfxImageFieldNone);
    out.setString(kOfxImageEffectPropPreMultiplication, kOfxImagePreMultiplied);
    out.setInt(kOfxImageClipPropContinuousSamples, 0);
    out.setInt(kOfxImageEffectFrameVarying, 0);
    return action(kOfxImageEffectActionGetClipPreferences, nullptr, &out);
}

OfxStatus EffectInstance::beginInstanceChanged(const std::string& reason) {
    PropertySet args(&host_, "instance changed args");
    args.setString(kOfxPropChangeReason, reason);
    return action(kOfxActionBeginInstanceChanged, &args, nullptr);
}

OfxStatus EffectInstance::instanceChanged(const std::string& type, const std::string& name,
                                          const std::string& reason, double time) {
    PropertySet args(&host_, "instance changed args");
    args.setString(kOfxPropType, type);
    args.setString(kOfxPropName, name);
    args.setString(kOfxPropChangeReason, reason);
    args.setDouble(kOfxPropTime, time);
    args.setDoubles(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    return action(kOfxActionInstanceChanged, &args, nullptr);
}

OfxStatus EffectInstance::endInstanceChanged(const std::string& reason) {
    PropertySet args(&host_, "instance changed args");
    args.setString(kOfxPropChangeReason, reason);
    return action(kOfxActionEndInstanceChanged, &args, nullptr);
}

// The three actions are sent whatever the earlier ones return, so the plug-in sees a closed begin
// and end pair even after a failure. The change's own failure is reported first, then that of
// begin, then that of end. Called outside any action, changes made by the handler are delivered
// before the end action is sent.
OfxStatus EffectInstance::deliverChange(const std::string& name, const std::string& reason) {
    OfxStatus status = beginInstanceChanged(reason);
    const OfxStatus changed = instanceChanged(kOfxTypeParameter, name, reason, time());
    const OfxStatus end = endInstanceChanged(reason);
    if (!succeeded(changed)) return changed;
    return succeeded(status) ? end : status;
}

void EffectInstance::paramChangedByPlugin(Param& param) {
    if (!created_) return;  // writes made while the instance is being created are not changes
    // In this mode the plug-in is called back from inside its own parameter write; otherwise the
    // change waits for the outermost action to end.
    if (host_.config().reentrantInstanceChanged) {
        deliverChange(param.name(), kOfxChangePluginEdited);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Names are not merged: two writes to one parameter give two deliveries, in the order of the
    // writes.
    pendingChanges_.push_back(param.name());
}

void EffectInstance::deliverPendingChanges() {
    // A change handler may change further parameters; stop after a bound so a
    // plug-in that keeps answering changes with changes cannot hang the host.
    for (int round = 0; round < kMaxDeliveryRounds; ++round) {
        std::vector<std::string> pending;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The queue is taken out under the lock and worked through without it, because the
            // handlers may call paramChangedByPlugin, which locks the same mutex. Names still
            // queued after the last round stay there for the next outermost action.
            pending.swap(pendingChanges_);
        }
        if (pending.empty()) return;
        ++tActionDepth;  // changes made by the handlers wait for the next round
        for (const std::string& name : pending) deliverChange(name, kOfxChangePluginEdited);
        --tActionDepth;
    }
}

OfxStatus EffectInstance::userSetValue(const std::string& name, const std::vector<double>& value) {
    Param* p = param(name);
    if (!p) throw HostError("unknown parameter '" + name + "'");
    // The value is stored before the event and the delivery, so the plug-in's handler already
    // reads the new one. It stays set even if the handler reports a failure.
    p->setValue(value);
    std::vector<std::string> text;
    for (double v : value) text.push_back(std::to_string(v));
    host_.recordParamEvent({"set", name, text});
    return deliverChange(name, kOfxChangeUserEdited);
}

OfxStatus EffectInstance::userSetText(const std::string& name, const std::string& text) {
    Param* p = param(name);
    if (!p) throw HostError("unknown parameter '" + name + "'");
    p->setText(text);
    host_.recordParamEvent({"set", name, {text}});
    return deliverChange(name, kOfxChangeUserEdited);
}

void EffectInstance::checkPress(const std::string& name) const {
    const Param* p = param(name);
    if (!p) throw HostError("unknown parameter '" + name + "'");
    if (p->type() != kOfxParamTypePushButton)
        throw HostError("parameter '" + name + "' is not a push button (it is a " + kindOf(p->type()) + ")");
}

// A button has no value to store: a press consists of the recorded event and the user-edited
// change sent to the plug-in.
OfxStatus EffectInstance::press(const std::string& name) {
    checkPress(name);
    host_.recordParamEvent({"press", name, {}});
    return deliverChange(name, kOfxChangeUserEdited);
}

// Validates as setFromText does but changes nothing, so a value can be tested beforehand. Numbers
// come back already clamped, and a text parameter gives an empty list. A non-null options list
// replaces the choice's own labels.
std::vector<double> EffectInstance::checkText(const std::string& name, const std::string& text,
                                              const std::vector<std::string>* options) const {
    return readText(name, text, options).numbers;
}

OfxStatus EffectInstance::setFromText(const std::string& name, const std::string& text,
                                      std::string* clampNote) {
    TextValue value = readText(name, text);
    if (value.isText) return userSetText(name, value.text);
    // Also written when nothing was clamped, and is then empty, so an older note does not linger.
    // For text parameters it is left as it was.
    if (clampNote) *clampNote = std::move(value.clampNote);
    return userSetValue(name, value.numbers);
}

// Turns text into a value without touching the parameter; failures are thrown as HostError. The
// order of the tests matters: buttons and kinds without a value are refused first, text is taken
// exactly as given, and booleans and choices come before the general number list, which would
// accept neither words nor labels.
EffectInstance::TextValue EffectInstance::readText(const std::string& name, const std::string& text,
                                                   const std::vector<std::string>* choiceOptions) const {
    const Param* p = param(name);
    if (!p) throw HostError("unknown parameter '" + name + "'");
    const std::string kind = kindOf(p->type());
    const int n = p->dimension();
    // Builds the exception and leaves the throwing to the caller. The message reads like "bad
    // value 'x' for parameter 'gain' (double expects 1 number)".
    auto bad = [&](const std::string& expects) {
        return HostError("bad value '" + text + "' for parameter '" + name + "' (" + kind + " expects " +
                         expects + ")");
    };
    auto numbers = [](std::vector<double> values) {
        TextValue value;
        value.numbers = std::move(values);
        return value;
    };
    if (p->type() == kOfxParamTypePushButton)
        throw HostError("parameter '" + name + "' is a push button: it is pressed, not set");
    if (n < 0) throw bad("no value");
    if (n == 0) {
        TextValue value;
        value.isText = true;
        value.text = text;
        return value;
    }
    if (p->type() == kOfxParamTypeBoolean) {
        std::string t = trim(text);
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (t == "true" || t == "1" || t == "yes" || t == "on") return numbers({1.0});
        if (t == "false" || t == "0" || t == "no" || t == "off") return numbers({0.0});
        throw bad("true or false");
    }
    if (p->type() == kOfxParamTypeChoice) {
        const std::vector<std::string> options =
            choiceOptions ? *choiceOptions : p->properties().getStrings(kOfxParamPropChoiceOption);
        // Labels win over indices: with options "2" and "4" the text "2" picks index 0, while "1"
        // matches no label and is read as index 1. Labels must match exactly, including case and
        // blanks.
        for (size_t i = 0; i < options.size(); ++i)
            if (options[i] == text) return numbers({double(i)});
        double v = 0;
        // Comparing with floor refuses fractions such as 1.5, and an empty option list accepts no
        // index at all.
        if (parseNumber(text, &v) && v >= 0 && v < options.size() && v == std::floor(v)) return numbers({v});
        throw bad("an option index from 0 to " + std::to_string(int(options.size()) - 1) +
                  " or an option label");
    }
    std::vector<double> values;
    std::string rest = text;
    for (;;) {
        // Without a comma, substr(0, npos) takes the rest as the last piece. "1, 2" gives 1 and 2,
        // as parseNumber trims the blank; "1,,2" or a trailing comma leaves an empty piece, which
        // is refused.
        const size_t comma = rest.find(',');
        double v = 0;
        if (!parseNumber(rest.substr(0, comma), &v))
            throw bad(std::to_string(n) + (n == 1 ? " number" : " numbers"));
        // Integral kinds travel as int: a value outside its range has no int to become.
        if (p->isIntegral() && (v < INT_MIN || v > INT_MAX || v != std::floor(v)))
            throw bad(std::to_string(n) + (n == 1 ? " integer" : " integers"));
        values.push_back(v);
        if (comma == std::string::npos) break;
        rest = rest.substr(comma + 1);
    }
    // The count must match exactly: a single number is not spread over the components of a larger
    // parameter.
    if (static_cast<int>(values.size()) != n)
        throw bad(std::to_string(n) + (n == 1 ? " number" : " numbers"));
    // Values outside the parameter's range are clamped to it, as hosts do.
    const std::vector<double> low = p->properties().getDoubles(kOfxParamPropMin);
    const std::vector<double> high = p->properties().getDoubles(kOfxParamPropMax);
    // A copy is clamped and values is kept, so the comparison below shows whether clamping changed
    // anything. A range of 0 to 1 turns 1.5 into 1 and gives a note; 0.5 passes unchanged and the
    // note stays empty.
    TextValue value = numbers(values);
    for (int i = 0; i < n; ++i) {
        // A limit list may be shorter than the parameter's dimension, or empty; components without
        // a limit are left alone.
        if (i < static_cast<int>(low.size())) value.numbers[i] = std::max(value.numbers[i], low[i]);
        if (i < static_cast<int>(high.size())) value.numbers[i] = std::min(value.numbers[i], high[i]);
    }
    if (value.numbers != values)
        value.clampNote = "value '" + text + "' for parameter '" + name + "' is outside its range [" +
                          numbersText(low) + ", " + numbersText(high) + "]; clamped to " +
                          numbersText(value.numbers);
    return value;
}

}  // namespace ofxhost
