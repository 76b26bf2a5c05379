// OFX::ImageEffectDescriptor and OFX::ClipDescriptor: what describe and
// describe-in-context write onto the host's descriptors.

#include "ofxsImageEffect.h"
#include "ofxsImageEffectPrivate.h"

namespace OFX {

namespace {

// Writes what a plug-in declares about itself and its clips straight into the host's property
// sets. The effect descriptor finds its property set and parameter set from the host's effect
// handle, then each setter turns a bool, enum or string into the form its property takes: an int,
// a string constant or the words "true" and "false". Multi-valued properties grow by appending, so
// repeated calls add up, while the plain setters overwrite. Clips come from defineClip, which asks
// the host for a new property set and keeps the ClipDescriptor that writes to it.
const char* boolString(bool v) {
    return v ? "true" : "false";
}

// Appends one value to a multi-dimensional string property.  A dimension the
// host cannot tell counts as empty; the write then reports what is wrong.
void appendString(PropertySet& props, const char* property, const std::string& value) {
    // The current dimension is also the next free index: with values at 0 and 1, n is 2 and the
    // new value goes to index 2. n has to stay an int, since a bool in third place means something
    // else in the other calls here. Nothing looks for duplicates, so adding the same value twice
    // lists it twice.
    const int n = props.propGetDimension(property, false);
    props.propSetString(property, value, n);
}

}  // namespace

ClipDescriptor::ClipDescriptor(const std::string& name, OfxPropertySetHandle props)
    : _clipName(name), _clipProps(props) {}

void ClipDescriptor::setLabels(const std::string& label, const std::string& shortLabel,
                               const std::string& longLabel) {
    // Only the main label must be accepted. The false on the short and long labels lets a host
    // refuse them without failing the describe action.
    _clipProps.propSetString(kOfxPropLabel, label);
    _clipProps.propSetString(kOfxPropShortLabel, shortLabel, false);
    _clipProps.propSetString(kOfxPropLongLabel, longLabel, false);
}

// Leaves the short and long labels as they are; use setLabels to write the three together.
void ClipDescriptor::setLabel(const std::string& label) {
    _clipProps.propSetString(kOfxPropLabel, label);
}

// Adds to the list of accepted components instead of replacing it, so call it once per component.
void ClipDescriptor::addSupportedComponent(PixelComponentEnum component) {
    appendString(_clipProps, kOfxImageEffectPropSupportedComponents,
                 mapPixelComponentEnumToString(component));
}

// Takes the component as the property string itself, so it can name one that has no
// PixelComponentEnum value. The string is passed on unchecked.
void ClipDescriptor::addSupportedComponent(const std::string& component) {
    appendString(_clipProps, kOfxImageEffectPropSupportedComponents, component);
}

void ClipDescriptor::setTemporalClipAccess(bool v) {
    _clipProps.propSetInt(kOfxImageEffectPropTemporalClipAccess, int(v));
}

void ClipDescriptor::setOptional(bool v) {
    _clipProps.propSetInt(kOfxImageClipPropOptional, int(v));
}

// Whatever is neither single nor doubled is written as both, so a new enum value needs its own
// branch here or it silently becomes kOfxImageFieldBoth.
void ClipDescriptor::setFieldExtraction(FieldExtractionEnum v) {
    const char* value = v == eFieldExtractSingle    ? kOfxImageFieldSingle
                        : v == eFieldExtractDoubled ? kOfxImageFieldDoubled
                                                    : kOfxImageFieldBoth;
    _clipProps.propSetString(kOfxImageClipPropFieldExtraction, value);
}

void ClipDescriptor::setIsMask(bool v) {
    _clipProps.propSetInt(kOfxImageClipPropIsMask, int(v));
}

void ClipDescriptor::setSupportsTiles(bool v) {
    _clipProps.propSetInt(kOfxImageEffectPropSupportsTiles, int(v));
}

// The base class is built before the members, so each initialiser starts from the handle argument
// and not from _effectHandle. The property set lookup throws on failure or a null result, so a
// finished descriptor has a property set to write to.
ImageEffectDescriptor::ImageEffectDescriptor(OfxImageEffectHandle handle)
    : ParamSetDescriptor(Private::effectParamSet(handle)),
      _effectHandle(handle),
      _effectProps(Private::effectPropertySet(handle)) {}

ImageEffectDescriptor::~ImageEffectDescriptor() = default;

void ImageEffectDescriptor::setLabels(const std::string& label, const std::string& shortLabel,
                                      const std::string& longLabel) {
    _effectProps.propSetString(kOfxPropLabel, label);
    _effectProps.propSetString(kOfxPropShortLabel, shortLabel, false);
    _effectProps.propSetString(kOfxPropLongLabel, longLabel, false);
}

void ImageEffectDescriptor::setLabel(const std::string& label) {
    _effectProps.propSetString(kOfxPropLabel, label);
}

void ImageEffectDescriptor::setShortLabel(const std::string& label) {
    _effectProps.propSetString(kOfxPropShortLabel, label, false);
}

void ImageEffectDescriptor::setLongLabel(const std::string& label) {
    _effectProps.propSetString(kOfxPropLongLabel, label, false);
}

void ImageEffectDescriptor::setPluginGrouping(const std::string& group) {
    _effectProps.propSetString(kOfxImageEffectPluginPropGrouping, group);
}

void ImageEffectDescriptor::setPluginDescription(const std::string& description) {
    _effectProps.propSetString(kOfxPropPluginDescription, description, false);
}

// Call once per context; each call appends, and the calls set the order of the list.
void ImageEffectDescriptor::addSupportedContext(ContextEnum context) {
    appendString(_effectProps, kOfxImageEffectPropSupportedContexts, mapContextEnumToString(context));
}

void ImageEffectDescriptor::addSupportedBitDepth(BitDepthEnum depth) {
    appendString(_effectProps, kOfxImageEffectPropSupportedPixelDepths, mapBitDepthEnumToString(depth));
}

void ImageEffectDescriptor::setSingleInstance(bool v) {
    _effectProps.propSetInt(kOfxImageEffectPluginPropSingleInstance, int(v));
}

void ImageEffectDescriptor::setHostFrameThreading(bool v) {
    _effectProps.propSetInt(kOfxImageEffectPluginPropHostFrameThreading, int(v));
}

void ImageEffectDescriptor::setSupportsMultiResolution(bool v) {
    _effectProps.propSetInt(kOfxImageEffectPropSupportsMultiResolution, int(v));
}

void ImageEffectDescriptor::setSupportsTiles(bool v) {
    _effectProps.propSetInt(kOfxImageEffectPropSupportsTiles, int(v));
}

void ImageEffectDescriptor::setTemporalClipAccess(bool v) {
    _effectProps.propSetInt(kOfxImageEffectPropTemporalClipAccess, int(v));
}

void ImageEffectDescriptor::setRenderTwiceAlways(bool v) {
    _effectProps.propSetInt(kOfxImageEffectPluginPropFieldRenderTwiceAlways, int(v));
}

void ImageEffectDescriptor::setSupportsMultipleClipDepths(bool v) {
    _effectProps.propSetInt(kOfxImageEffectPropSupportsMultipleClipDepths, int(v));
}

void ImageEffectDescriptor::setSupportsMultipleClipPARs(bool v) {
    _effectProps.propSetInt(kOfxImageEffectPropSupportsMultipleClipPARs, int(v));
}

// Values other than unsafe and instance safe fall through to fully safe, the strongest promise to
// the host. Give any new enum value its own branch before using it.
void ImageEffectDescriptor::setRenderThreadSafety(RenderSafetyEnum v) {
    const char* value = v == eRenderUnsafe         ? kOfxImageEffectRenderUnsafe
                        : v == eRenderInstanceSafe ? kOfxImageEffectRenderInstanceSafe
                                                   : kOfxImageEffectRenderFullySafe;
    _effectProps.propSetString(kOfxImageEffectPluginRenderThreadSafety, value);
}

// This property holds a string, unlike the int flags above, hence boolString.
void ImageEffectDescriptor::setNoSpatialAwareness(bool v) {
    _effectProps.propSetString(kOfxImageEffectPropNoSpatialAwareness, boolString(v));
}

// The GPU flags are strings too, and their writes may fail quietly: a host without the GPU render
// extension does not know these properties, and describe must still succeed there.
void ImageEffectDescriptor::setSupportsOpenCLRender(bool v) {
    _effectProps.propSetString(kOfxImageEffectPropOpenCLRenderSupported, boolString(v), false);
}

void ImageEffectDescriptor::setSupportsCudaRender(bool v) {
    _effectProps.propSetString(kOfxImageEffectPropCudaRenderSupported, boolString(v), false);
}

// Separate from setSupportsCudaRender: neither call sets the other's property.
void ImageEffectDescriptor::setSupportsCudaStream(bool v) {
    _effectProps.propSetString(kOfxImageEffectPropCudaStreamSupported, boolString(v), false);
}

void ImageEffectDescriptor::setSupportsMetalRender(bool v) {
    _effectProps.propSetString(kOfxImageEffectPropMetalRenderSupported, boolString(v), false);
}

ClipDescriptor* ImageEffectDescriptor::defineClip(const std::string& name) {
    OfxPropertySetHandle props = nullptr;
    const OfxStatus stat = Private::effectSuite().clipDefine(_effectHandle, name.c_str(), &props);
    throwSuiteStatusException(stat, "defineClip '" + name + "'");
    // A host may report success and still hand back no property set; stopping here keeps a
    // ClipDescriptor from being built on a null handle.
    if (!props) throw Exception::Suite(kOfxStatErrBadHandle, "defineClip '" + name + "'");
    // The map owns the descriptor and the caller only borrows the pointer. Defining the same name
    // again destroys the earlier ClipDescriptor, so pointers returned for that name before must
    // not be used afterwards.
    auto& slot = _definedClips[name];
    slot = std::make_unique<ClipDescriptor>(name, props);
    return slot.get();
}

}  // namespace OFX
