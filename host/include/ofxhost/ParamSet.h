#pragma once
// The parameters of one effect descriptor or instance, in definition order,
// behind an OfxParamSetHandle; also the edit-block state of the set.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ofxParam.h"
#include "ofxhost/Param.h"
#include "ofxhost/PropertySet.h"

namespace ofxhost {

class Host;
class EffectNode;

class ParamSet {
  public:
    ParamSet(Host* host, EffectNode* effect, const std::string& owner);

    OfxParamSetHandle handle() { return reinterpret_cast<OfxParamSetHandle>(this); }
    static ParamSet* fromHandle(OfxParamSetHandle handle);

    Host* host() const { return host_; }
    EffectNode* effect() const { return effect_; }
    PropertySet& properties() { return properties_; }

    // A new parameter with the host's default properties for its kind; null
    // when the name exists already.
    Param* define(const std::string& type, const std::string& name);
    // A copy of a descriptor parameter as an instance parameter.
    Param* instantiate(const Param& descriptor);
    Param* find(const std::string& name) const;
    std::vector<Param*> params() const;

    void beginEditBlock(const std::string& name);
    bool endEditBlock();
    int openEditBlocks() const;

    static bool isKnownType(const std::string& type);

  private:
    static constexpr uint32_t kMagic = 0x50534554;  // "PSET"
    uint32_t magic_ = kMagic;
    Host* host_;
    EffectNode* effect_;
    PropertySet properties_;
    mutable std::mutex mutex_;  // guards params_, byName_ and editBlocks_
    std::vector<std::unique_ptr<Param>> params_;
    std::map<std::string, Param*> byName_;
    std::vector<std::string> editBlocks_;
};

}  // namespace ofxhost
