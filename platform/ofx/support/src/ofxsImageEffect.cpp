// OFX::ImageEffect: the effect instance base, its clip cache, its default
// action handlers and its message, progress and time line helpers.

#include <algorithm>

#include "ofxsImageEffect.h"
#include "ofxsImageEffectPrivate.h"
#include "ofxsInteract.h"

namespace OFX {

// The context is read through _effectProps, so that member has to stay declared before _context in
// the class: members are initialised in declaration order. A context string outside the table
// throws, and the effect is not constructed.
ImageEffect::ImageEffect(OfxImageEffectHandle handle)
    : ParamSet(Private::effectParamSet(handle)),
      _effectHandle(handle),
      _effectProps(Private::effectPropertySet(handle)),
      _context(mapToContextEnum(_effectProps.propGetString(kOfxImageEffectPropContext))) {}

ImageEffect::~ImageEffect() {
    // The host may destroy interacts after their effect: each is told that
    // its effect is gone, so that it never reaches this object again.
    std::list<OverlayInteract*> interacts;
    {
        std::lock_guard<std::mutex> lock(_overlayMutex);
        // The list is emptied under the lock but the interacts are called after it is released. A
        // detachEffect that came back into removeOverlayInteract would otherwise wait on a mutex
        // its own thread holds.
        interacts.swap(_overlayInteracts);
    }
    for (OverlayInteract* interact : interacts) interact->detachEffect();
}

// These defaults do nothing, so an effect overrides only the actions it cares about.
void ImageEffect::beginSequenceRender(const BeginSequenceRenderArguments&) {}
void ImageEffect::endSequenceRender(const EndSequenceRenderArguments&) {}
// False means the effect is not an identity; the clip and time arguments are left as they were.
bool ImageEffect::isIdentity(const IsIdentityArguments&, Clip*&, double&) {
    return false;
}
// False means no region was given, and the rectangle is left untouched.
bool ImageEffect::getRegionOfDefinition(const RegionOfDefinitionArguments&, OfxRectD&) {
    return false;
}
void ImageEffect::getRegionsOfInterest(const RegionsOfInterestArguments&, RegionOfInterestSetter&) {}
void ImageEffect::getFramesNeeded(const FramesNeededArguments&, FramesNeededSetter&) {}
void ImageEffect::getClipPreferences(ClipPreferencesSetter&) {}
void ImageEffect::beginChanged(InstanceChangeReason) {}
void ImageEffect::changedParam(const InstanceChangedArgs&, const std::string&) {}
void ImageEffect::changedClip(const InstanceChangedArgs&, const std::string&) {}
void ImageEffect::endChanged(InstanceChangeReason) {}
// Without an override the value does not blend: it holds the first key's value over the whole
// interval.
void ImageEffect::interpolateCustomParam(const InterpolateCustomArgs& args, std::string& interpolatedValue) {
    interpolatedValue = args.value1;
}
// False means no time domain was given; the range is not written.
bool ImageEffect::getTimeDomain(OfxRangeD&) {
    return false;
}

// Asks the host for a clip once and then serves it from the cache, so repeated calls with the same
// name give the same pointer. The effect owns the clip: callers must not delete it or use it after
// the effect is gone.
Clip* ImageEffect::fetchClip(const std::string& name) {
    // Held through the host call as well, so two threads asking for the same new name cannot both
    // create a clip.
    std::lock_guard<std::mutex> lock(_clipMutex);
    auto it = _fetchedClips.find(name);
    if (it != _fetchedClips.end()) return it->second.get();

    OfxImageClipHandle clip = nullptr;
    OfxPropertySetHandle props = nullptr;
    const OfxStatus stat = Private::effectSuite().clipGetHandle(_effectHandle, name.c_str(), &clip, &props);
    const std::string what = "fetchClip: no clip named '" + name + "'";
    // Stricter than throwSuiteStatusException alone, which lets reply statuses pass. Both throws
    // happen before the cache is touched, so the next call asks the host again.
    if (stat != kOfxStatOK) {
        throwSuiteStatusException(stat, what);
        throw Exception::Suite(kOfxStatErrUnknown, what);  // a reply status is no clip either
    }
    // A success status without both handles is an error too, since Clip needs the two of them.
    if (!clip || !props) throw Exception::Suite(kOfxStatErrBadHandle, what);
    auto& slot = _fetchedClips[name];
    slot = std::make_unique<Clip>(this, name, clip, props);
    // The clip lives on the heap behind a unique_ptr, so its address stays the same when further
    // clips are added.
    return slot.get();
}

// Read without throwing, as a host may leave this property out.
bool ImageEffect::isInteractive() const {
    return _effectProps.propGetInt(kOfxPropIsInteractive, 0, false) != 0;
}

double ImageEffect::getFrameRate() const {
    return _effectProps.propGetDouble(kOfxImageEffectPropFrameRate);
}

double ImageEffect::getEffectDuration() const {
    return _effectProps.propGetDouble(kOfxImageEffectInstancePropEffectDuration);
}

namespace {
// Index 0 is x and index 1 is y. A missing property throws, unlike the optional reads in Image.
OfxPointD readPoint(const PropertySet& props, const char* property) {
    return OfxPointD{props.propGetDouble(property, 0), props.propGetDouble(property, 1)};
}
}  // namespace

OfxPointD ImageEffect::getProjectSize() const {
    return readPoint(_effectProps, kOfxImageEffectPropProjectSize);
}
OfxPointD ImageEffect::getProjectOffset() const {
    return readPoint(_effectProps, kOfxImageEffectPropProjectOffset);
}
OfxPointD ImageEffect::getProjectExtent() const {
    return readPoint(_effectProps, kOfxImageEffectPropProjectExtent);
}
double ImageEffect::getProjectPixelAspectRatio() const {
    return _effectProps.propGetDouble(kOfxImageEffectPropProjectPixelAspectRatio);
}

void ImageEffect::setSequentialRender(bool v) {
    _effectProps.propSetInt(kOfxImageEffectInstancePropSequentialRender, int(v));
}

// Asks the host whether rendering should stop. Long loops should poll it and return early when it
// gives true.
bool ImageEffect::abort() const {
    return Private::effectSuite().abort(_effectHandle) != 0;
}

namespace {

const char* messageTypeString(Message::MessageTypeEnum type) {
    switch (type) {
        case Message::eMessageFatal:
            return kOfxMessageFatal;
        case Message::eMessageError:
            return kOfxMessageError;
        case Message::eMessageWarning:
            return kOfxMessageWarning;
        case Message::eMessageLog:
            return kOfxMessageLog;
        case Message::eMessageQuestion:
            return kOfxMessageQuestion;
        case Message::eMessageMessage:
        // An unlisted type is sent as a plain message.
        default:
            return kOfxMessageMessage;
    }
}

// Statuses other than OK, yes and no, errors included, become a failed reply, so sending a message
// does not throw because of the status.
Message::MessageReplyEnum replyOf(OfxStatus stat) {
    switch (stat) {
        case kOfxStatOK:
            return Message::eMessageReplyOK;
        case kOfxStatReplyYes:
            return Message::eMessageReplyYes;
        case kOfxStatReplyNo:
            return Message::eMessageReplyNo;
        default:
            return Message::eMessageReplyFailed;
    }
}

}  // namespace

// The text always goes through "%s", so that a '%' in it is never read as a format.
Message::MessageReplyEnum ImageEffect::sendMessage(Message::MessageTypeEnum type, const std::string& id,
                                                   const std::string& msg) {
    // Without the suite nothing is shown, and the caller sees the same reply as when the host
    // fails.
    if (!Private::gMessageSuite) return Message::eMessageReplyFailed;
    return replyOf(Private::gMessageSuite->message(_effectHandle, messageTypeString(type), id.c_str(), "%s",
                                                   msg.c_str()));
}

Message::MessageReplyEnum ImageEffect::setPersistentMessage(Message::MessageTypeEnum type,
                                                            const std::string& id, const std::string& msg) {
    // Persistent messages exist only from version 2 of the message suite on, so version 1 is no
    // substitute.
    if (!Private::gMessageSuiteV2) return Message::eMessageReplyFailed;
    return replyOf(Private::gMessageSuiteV2->setPersistentMessage(_effectHandle, messageTypeString(type),
                                                                  id.c_str(), "%s", msg.c_str()));
}

Message::MessageReplyEnum ImageEffect::clearPersistentMessage() {
    if (!Private::gMessageSuiteV2) return Message::eMessageReplyFailed;
    return replyOf(Private::gMessageSuiteV2->clearPersistentMessage(_effectHandle));
}

// Prefers version 2 of the progress suite; version 1 has no message id, so the id is dropped
// there. Pair it with progressEnd.
void ImageEffect::progressStart(const std::string& message, const std::string& messageId) {
    OfxStatus stat = kOfxStatFailed;
    if (Private::gProgressSuiteV2)
        stat = Private::gProgressSuiteV2->progressStart(_effectHandle, message.c_str(), messageId.c_str());
    else if (Private::gProgressSuiteV1)
        stat = Private::gProgressSuiteV1->progressStart(_effectHandle, message.c_str());
    // Stays false when there is no suite or the host refuses. progressUpdate and progressEnd then
    // skip the host, so callers can use all three without checking.
    _progressStarted = stat == kOfxStatOK;
}

bool ImageEffect::progressUpdate(double t) {
    // True means carry on: an effect without a progress bar must not take its absence for a
    // cancel.
    if (!_progressStarted) return true;
    OfxStatus stat = kOfxStatOK;
    // Tests the suites in the same order as progressStart, so the update goes to the version that
    // started the progress. progressEnd has to keep this order too.
    if (Private::gProgressSuiteV2)
        stat = Private::gProgressSuiteV2->progressUpdate(_effectHandle, t);
    else if (Private::gProgressSuiteV1)
        stat = Private::gProgressSuiteV1->progressUpdate(_effectHandle, t);
    // kOfxStatReplyNo: the user asked to stop.
    return stat != kOfxStatReplyNo;
}

void ImageEffect::progressEnd() {
    // Makes a second call, or one without a successful start, do nothing.
    if (!_progressStarted) return;
    if (Private::gProgressSuiteV2)
        Private::gProgressSuiteV2->progressEnd(_effectHandle);
    else if (Private::gProgressSuiteV1)
        Private::gProgressSuiteV1->progressEnd(_effectHandle);
    _progressStarted = false;
}

double ImageEffect::timeLineGetTime() {
    // This is the result when the host has no time line suite, so 0 cannot be told apart from a
    // real time of 0.
    double t = 0.0;
    if (Private::gTimeLineSuite) Private::gTimeLineSuite->getTime(_effectHandle, &t);
    return t;
}

// Does nothing when the host has no time line suite.
void ImageEffect::timeLineGotoTime(double t) {
    if (Private::gTimeLineSuite) Private::gTimeLineSuite->gotoTime(_effectHandle, t);
}

void ImageEffect::timeLineGetBounds(double& t1, double& t2) {
    // Both outputs are set before the suite is tested, so the caller gets an empty range at 0 when
    // there is none.
    t1 = t2 = 0.0;
    if (Private::gTimeLineSuite) Private::gTimeLineSuite->getTimeBounds(_effectHandle, &t1, &t2);
}

void ImageEffect::addOverlayInteract(OverlayInteract* interact) {
    std::lock_guard<std::mutex> lock(_overlayMutex);
    // An interact is listed at most once, so the destructor detaches it once.
    if (std::find(_overlayInteracts.begin(), _overlayInteracts.end(), interact) == _overlayInteracts.end())
        _overlayInteracts.push_back(interact);
}

// Only drops the pointer from the list; the interact itself is not deleted. Removing one that is
// not listed has no effect.
void ImageEffect::removeOverlayInteract(OverlayInteract* interact) {
    std::lock_guard<std::mutex> lock(_overlayMutex);
    _overlayInteracts.remove(interact);
}

}  // namespace OFX
