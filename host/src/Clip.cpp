/*
 * Builds a clip's property set with the host's starting values and turns handles back into clips.
 * The host-side setters used here also fix each value as the default that a plug-in's property
 * reset returns to.
 */
#include "ofxhost/Clip.h"

#include "ofxhost/EffectNode.h"

namespace ofxhost {

Clip::Clip(EffectNode& effect, const std::string& name)
    : effect_(effect), name_(name), properties_(&effect.host(), "clip " + name) {
    PropertySet& p = properties_;
    p.setString(kOfxPropType, kOfxTypeClip);
    p.setString(kOfxPropName, name);
    p.setString(kOfxPropLabel, name);
    p.setString(kOfxPropShortLabel, name);
    p.setString(kOfxPropLongLabel, name);
    p.setStrings(kOfxImageEffectPropSupportedComponents, {});
    p.setInt(kOfxImageEffectPropTemporalClipAccess, 0);
    p.setInt(kOfxImageClipPropOptional, 0);
    p.setInt(kOfxImageClipPropIsMask, 0);
    p.setString(kOfxImageClipPropFieldExtraction, kOfxImageFieldDoubled);
    p.setInt(kOfxImageEffectPropSupportsTiles, 1);
}

Clip* Clip::fromHandle(OfxImageClipHandle handle) {
    auto* clip = reinterpret_cast<Clip*>(handle);
    // The magic word is read through the pointer, so a handle must be null or point at readable
    // memory.
    if (!clip || clip->magic_ != kMagic) return nullptr;
    return clip;
}

}  // namespace ofxhost
