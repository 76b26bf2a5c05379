#pragma once
// An image effect as the host holds it behind an OfxImageEffectHandle: a
// descriptor (from describe or describe in context) or an instance. It owns
// its property set, parameter set and clips.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ofxImageEffect.h"
#include "ofxhost/Clip.h"
#include "ofxhost/ParamSet.h"
#include "ofxhost/PropertySet.h"

namespace ofxhost {

class Host;
class EffectInstance;

class EffectNode {
  public:
    enum class Kind { Descriptor, Instance };

    EffectNode(Host& host, Kind kind, const std::string& owner);

    OfxImageEffectHandle handle() { return reinterpret_cast<OfxImageEffectHandle>(this); }
    static EffectNode* fromHandle(const void* handle);

    Host& host() { return host_; }
    Kind kind() const { return kind_; }
    PropertySet& properties() { return properties_; }
    const PropertySet& properties() const { return properties_; }
    ParamSet& params() { return params_; }
    const ParamSet& params() const { return params_; }

    // A new clip with the host's default clip properties; null when it exists.
    Clip* defineClip(const std::string& name);
    Clip* clip(const std::string& name) const;
    std::vector<Clip*> clips() const;

    // Set for instances: the instance that owns this node (image fetches,
    // time line and parameter change delivery go through it).
    EffectInstance* instance() const { return instance_; }
    void setInstance(EffectInstance* instance) { instance_ = instance; }

  private:
    static constexpr uint32_t kMagic = 0x45464654;  // "EFFT"
    uint32_t magic_ = kMagic;
    Host& host_;
    Kind kind_;
    PropertySet properties_;
    ParamSet params_;
    mutable std::mutex clipMutex_;  // guards clips_
    std::vector<std::unique_ptr<Clip>> clips_;
    EffectInstance* instance_ = nullptr;
};

}  // namespace ofxhost
