// OFX::Clip: a clip of an effect instance, its properties and image fetches.

#include "ofxsImageEffect.h"
#include "ofxsImageEffectPrivate.h"

namespace OFX {

// Keeps the two host handles and the effect pointer for later calls and asks the host nothing yet.
// ImageEffect::fetchClip creates clips and passes itself as the effect.
Clip::Clip(ImageEffect* effect, const std::string& name, OfxImageClipHandle handle,
           OfxPropertySetHandle props)
    : _effect(effect), _clipName(name), _clipHandle(handle), _clipProps(props) {}

// An empty property reads as ePixelComponentNone and a non-standard one as ePixelComponentCustom,
// so an unfamiliar component type does not throw here.
PixelComponentEnum Clip::getPixelComponents() const {
    return mapStrToPixelComponentEnum(_clipProps.propGetString(kOfxImageEffectPropComponents));
}

// Returns the host's own string, which tells custom component types apart where getPixelComponents
// gives ePixelComponentCustom for them all.
std::string Clip::getPixelComponentsProperty() const {
    return _clipProps.propGetString(kOfxImageEffectPropComponents);
}

// An empty depth reads as eBitDepthNone, but an unknown depth throws Exception::TypeRequest,
// unlike unknown components.
BitDepthEnum Clip::getPixelDepth() const {
    return mapStrToBitDepthEnum(_clipProps.propGetString(kOfxImageEffectPropPixelDepth));
}

// Unmapped means the clip's own format, before the host converts it to one the effect supports.
PixelComponentEnum Clip::getUnmappedPixelComponents() const {
    return mapStrToPixelComponentEnum(_clipProps.propGetString(kOfxImageClipPropUnmappedComponents));
}

BitDepthEnum Clip::getUnmappedPixelDepth() const {
    return mapStrToBitDepthEnum(_clipProps.propGetString(kOfxImageClipPropUnmappedPixelDepth));
}

// An unknown string throws Exception::TypeRequest here, whereas Image falls back to opaque for the
// same case.
PreMultiplicationEnum Clip::getPreMultiplication() const {
    return mapStrToPreMultiplicationEnum(_clipProps.propGetString(kOfxImageEffectPropPreMultiplication));
}

bool Clip::isConnected() const {
    return _clipProps.propGetInt(kOfxImageClipPropConnected) != 0;
}

bool Clip::hasContinuousSamples() const {
    return _clipProps.propGetInt(kOfxImageClipPropContinuousSamples) != 0;
}

double Clip::getPixelAspectRatio() const {
    return _clipProps.propGetDouble(kOfxImagePropPixelAspectRatio);
}

double Clip::getFrameRate() const {
    return _clipProps.propGetDouble(kOfxImageEffectPropFrameRate);
}

// Index 0 holds the first frame and index 1 the last.
OfxRangeD Clip::getFrameRange() const {
    return OfxRangeD{_clipProps.propGetDouble(kOfxImageEffectPropFrameRange, 0),
                     _clipProps.propGetDouble(kOfxImageEffectPropFrameRange, 1)};
}

OfxRectD Clip::getRegionOfDefinition(double t) const {
    // Starts as an empty rectangle, so the result is defined even if the host accepts the call
    // without filling it in.
    OfxRectD rod{0, 0, 0, 0};
    throwSuiteStatusException(Private::effectSuite().clipGetRegionOfDefinition(_clipHandle, t, &rod),
                              "clipGetRegionOfDefinition of '" + _clipName + "'");
    return rod;
}

namespace {

// kOfxStatFailed means "no image at this time": a null result, not an error.
Image* fetch(OfxImageClipHandle clip, const std::string& name, double t, const OfxRectD* region) {
    OfxPropertySetHandle image = nullptr;
    const OfxStatus stat = Private::effectSuite().clipGetImage(clip, t, region, &image);
    // Must come before throwSuiteStatusException, which would turn kOfxStatFailed into an
    // exception.
    if (stat == kOfxStatFailed) return nullptr;
    throwSuiteStatusException(stat, "clipGetImage of '" + name + "'");
    // A successful status without a handle also counts as no image.
    if (!image) return nullptr;
    // The Image takes over the handle: its constructor releases it when the layout checks fail,
    // its destructor otherwise. The caller owns the returned object and must delete it to give the
    // image back to the host.
    return new Image(image);
}

}  // namespace

// A null region leaves the choice of area to the host. The result may be null and belongs to the
// caller.
Image* Clip::fetchImage(double t) {
    return fetch(_clipHandle, _clipName, t, nullptr);
}

// Passes the wanted area to the host. Code that reads pixels must still go by the bounds of the
// returned image, not by this request.
Image* Clip::fetchImage(double t, const OfxRectD& bounds) {
    return fetch(_clipHandle, _clipName, t, &bounds);
}

}  // namespace OFX
