// Output setters of the clip-preferences, regions-of-interest and
// frames-needed actions.

#include "ofxsImageEffect.h"

namespace OFX {

namespace {
// Per-clip output properties: the prefix followed by the clip's name.
const std::string kRoIPropPrefix = "OfxImageClipPropRoI_";
// With a clip called "Source" this gives the property "OfxImageClipPropFrameRange_Source"; the
// name must match the clip's name exactly.
const std::string kFrameRangePropPrefix = "OfxImageClipPropFrameRange_";
}  // namespace

// Writes the rectangle as four doubles in the order x1, y1, x2, y2. The property name is built
// once and kept in a local, so the pointer from c_str() stays valid through the four calls.
void RegionOfInterestSetter::setRegionOfInterest(const Clip& clip, const OfxRectD& roi) {
    const std::string property = kRoIPropPrefix + clip.name();
    _outArgs.propSetDouble(property.c_str(), roi.x1, 0);
    _outArgs.propSetDouble(property.c_str(), roi.y1, 1);
    _outArgs.propSetDouble(property.c_str(), roi.x2, 2);
    _outArgs.propSetDouble(property.c_str(), roi.y2, 3);
    _didSomething = true;
}

// Same scheme as setRegionOfInterest, with two doubles: index 0 is the first frame and index 1 the
// last.
void FramesNeededSetter::setFramesNeeded(const Clip& clip, const OfxRangeD& range) {
    const std::string property = kFrameRangePropPrefix + clip.name();
    _outArgs.propSetDouble(property.c_str(), range.min, 0);
    _outArgs.propSetDouble(property.c_str(), range.max, 1);
    // Set after the writes, so a write that throws does not mark the setter as having answered.
    _didSomething = true;
}

void ClipPreferencesSetter::setOutputFrameVarying(bool v) {
    _outArgs.propSetInt(kOfxImageEffectFrameVarying, int(v));
    _didSomething = true;
}

void ClipPreferencesSetter::setOutputPremultiplication(PreMultiplicationEnum v) {
    // A value other than opaque or premultiplied is sent as unpremultiplied, so the host gets one
    // of the three standard strings.
    const char* value = v == eImageOpaque          ? kOfxImageOpaque
                        : v == eImagePreMultiplied ? kOfxImagePreMultiplied
                                                   : kOfxImageUnPreMultiplied;
    _outArgs.propSetString(kOfxImageEffectPropPreMultiplication, value);
    _didSomething = true;
}

}  // namespace OFX
