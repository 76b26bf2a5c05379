#pragma once
// A clip of an effect descriptor or instance behind an OfxImageClipHandle.
// Its images are served by the owning instance (EffectInstance::fetchImage).
#include <cstdint>
#include <string>

#include "ofxImageEffect.h"
#include "ofxhost/PropertySet.h"

namespace ofxhost {

class EffectNode;

class Clip {
  public:
    Clip(EffectNode& effect, const std::string& name);

    OfxImageClipHandle handle() { return reinterpret_cast<OfxImageClipHandle>(this); }
    static Clip* fromHandle(OfxImageClipHandle handle);

    EffectNode& effect() { return effect_; }
    const std::string& name() const { return name_; }
    PropertySet& properties() { return properties_; }
    const PropertySet& properties() const { return properties_; }

  private:
    static constexpr uint32_t kMagic = 0x434c4950;  // "CLIP"
    uint32_t magic_ = kMagic;
    EffectNode& effect_;
    std::string name_;
    PropertySet properties_;
};

}  // namespace ofxhost
