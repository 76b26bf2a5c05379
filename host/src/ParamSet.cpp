/*
 * Builds and keeps an effect's parameters, gives them their starting properties, finds them by
 * name and tracks nested edit blocks. A parameter made by define starts from fillDefaults, while
 * one made by instantiate takes its properties from an existing descriptor instead. params_ owns
 * the parameters in the order they were made, and byName_ holds plain pointers to the same objects
 * for lookup and for refusing duplicates. One mutex guards both containers and the edit stack. It
 * is not recursive, so code that holds it must not call another locking method of the same set.
 */
#include "ofxhost/ParamSet.h"

#include <cfloat>
#include <climits>

#include "ofxParametricParam.h"
#include "ofxhost/Host.h"

namespace ofxhost {

namespace {

// The properties a host gives a freshly defined parameter of a kind, before the
// plug-in sets its own.
void fillDefaults(PropertySet& p, const std::string& type, const std::string& name, int dimension,
                  bool integral) {
    p.setString(kOfxPropType, kOfxTypeParameter);
    p.setString(kOfxParamPropType, type);
    p.setString(kOfxPropName, name);
    p.setString(kOfxPropLabel, name);
    p.setString(kOfxPropShortLabel, name);
    p.setString(kOfxPropLongLabel, name);
    p.setString(kOfxParamPropScriptName, name);
    p.setString(kOfxParamPropHint, "");
    p.setString(kOfxParamPropParent, "");
    p.setInt(kOfxParamPropSecret, 0);
    p.setInt(kOfxParamPropEnabled, 1);
    p.setInt(kOfxParamPropCanUndo, 1);
    p.setPointer(kOfxParamPropDataPtr, nullptr);
    p.setInt(kOfxParamPropLayoutHint, 0);
    // Groups and pages leave early and get none of the evaluation, persistence or animation
    // properties. The early returns also keep such kinds away from the vectors further down, which
    // are sized by dimension and need it to be non-negative.
    if (type == kOfxParamTypeGroup) {
        p.setInt(kOfxParamPropGroupOpen, 1);
        return;
    }
    if (type == kOfxParamTypePage) {
        p.setStrings(kOfxParamPropPageChild, {});
        return;
    }
    p.setInt(kOfxParamPropEvaluateOnChange, 1);
    p.setInt(kOfxParamPropPersistant, 1);
    p.setInt(kOfxParamPropPluginMayWrite, 0);
    p.setString(kOfxParamPropCacheInvalidation, kOfxParamInvalidateValueChange);
    p.setPointer(kOfxParamPropInteractV1, nullptr);
    // A push button can trigger an evaluation but gets no animation properties and no default
    // value.
    if (type == kOfxParamTypePushButton) return;
    p.setInt(kOfxParamPropAnimates, 1);
    p.setInt(kOfxParamPropIsAnimating, 0);
    p.setInt(kOfxParamPropIsAutoKeying, 0);
    // A parametric parameter starts with one curve over the range 0 to 1. It returns before
    // kOfxParamPropDefault is set, because its content is curves and not a fixed row of numbers.
    if (type == kOfxParamTypeParametric) {
        p.setInt(kOfxParamPropParametricDimension, 1);
        p.setDoubles(kOfxParamPropParametricRange, {0.0, 1.0});
        p.setDoubles(kOfxParamPropParametricUIColour, {});
        p.setPointer(kOfxParamPropParametricInteractBackground, nullptr);
        return;
    }
    // Dimension 0 marks the kinds whose value is text. They share the empty default, and only the
    // plain string type also gets a string mode and the file path flag.
    if (dimension == 0) {
        p.setString(kOfxParamPropDefault, "");
        if (type == kOfxParamTypeString) {
            p.setString(kOfxParamPropStringMode, kOfxParamStringIsSingleLine);
            p.setInt(kOfxParamPropStringFilePathExists, 1);
        }
        return;
    }
    // Choices, booleans and integers share a default of zeros. A choice then gets an empty option
    // list, a boolean nothing more, and the integer kinds get limits that span the whole int
    // range.
    if (integral) {
        p.setInts(kOfxParamPropDefault, std::vector<int>(dimension, 0));
        if (type == kOfxParamTypeChoice) {
            p.setStrings(kOfxParamPropChoiceOption, {});
        } else if (type != kOfxParamTypeBoolean) {
            p.setInts(kOfxParamPropMin, std::vector<int>(dimension, INT_MIN));
            p.setInts(kOfxParamPropMax, std::vector<int>(dimension, INT_MAX));
            p.setInts(kOfxParamPropDisplayMin, std::vector<int>(dimension, INT_MIN));
            p.setInts(kOfxParamPropDisplayMax, std::vector<int>(dimension, INT_MAX));
        }
        return;
    }
    p.setDoubles(kOfxParamPropDefault, std::vector<double>(dimension, 0.0));
    const bool colour = type == kOfxParamTypeRGB || type == kOfxParamTypeRGBA;
    // The lower limit is -DBL_MAX because DBL_MIN is the smallest positive normal double, not the
    // most negative one. Colours run from 0 to 1 in each component, for the hard limits and the
    // display limits alike.
    p.setDoubles(kOfxParamPropMin, std::vector<double>(dimension, colour ? 0.0 : -DBL_MAX));
    p.setDoubles(kOfxParamPropMax, std::vector<double>(dimension, colour ? 1.0 : DBL_MAX));
    p.setDoubles(kOfxParamPropDisplayMin, std::vector<double>(dimension, colour ? 0.0 : -DBL_MAX));
    p.setDoubles(kOfxParamPropDisplayMax, std::vector<double>(dimension, colour ? 1.0 : DBL_MAX));
    if (!colour) {
        p.setDouble(kOfxParamPropIncrement, 1.0);
        p.setInt(kOfxParamPropDigits, 2);
        p.setString(kOfxParamPropDoubleType, kOfxParamDoubleTypePlain);
    }
    if (dimension == 2 && !colour) p.setStrings(kOfxParamPropDimensionLabel, {"x", "y"});
    if (dimension == 3 && !colour) p.setStrings(kOfxParamPropDimensionLabel, {"x", "y", "z"});
    if (colour) {
        std::vector<std::string> labels{"r", "g", "b", "a"};
        // Cuts the labels to the number of components: with dimension 3 the "a" is dropped and r,
        // g, b remain.
        labels.resize(dimension);
        p.setStrings(kOfxParamPropDimensionLabel, labels);
    }
}

}  // namespace

ParamSet::ParamSet(Host* host, EffectNode* effect, const std::string& owner)
    : host_(host), effect_(effect), properties_(host, owner + " param set") {}

// The handle is the set's own address. The magic number tells a set from another kind of object,
// but reading it requires that a non-null handle point to readable memory.
ParamSet* ParamSet::fromHandle(OfxParamSetHandle handle) {
    auto* set = reinterpret_cast<ParamSet*>(handle);
    if (!set || set->magic_ != kMagic) return nullptr;
    return set;
}

// Compares contents, not addresses, since t is a std::string. define accepts whatever type it is
// given, so paramDefine has to ask here first.
bool ParamSet::isKnownType(const std::string& t) {
    for (const char* known :
         {kOfxParamTypeInteger, kOfxParamTypeDouble, kOfxParamTypeBoolean, kOfxParamTypeChoice,
          kOfxParamTypeRGBA, kOfxParamTypeRGB, kOfxParamTypeDouble2D, kOfxParamTypeInteger2D,
          kOfxParamTypeDouble3D, kOfxParamTypeInteger3D, kOfxParamTypeString, kOfxParamTypeCustom,
          kOfxParamTypeGroup, kOfxParamTypePage, kOfxParamTypePushButton, kOfxParamTypeParametric})
        if (t == known) return true;
    return false;
}

Param* ParamSet::define(const std::string& type, const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first definition of a name wins. A second one changes nothing and returns null, which
    // paramDefine reports as kOfxStatErrExists.
    if (byName_.count(name)) return nullptr;
    auto param = std::make_unique<Param>(host_, *this, type, name);
    fillDefaults(param->properties(), type, name, param->dimension(), param->isIntegral());
    // Taken before the move, which leaves param empty. The address stays good when params_ grows,
    // because only the owning pointers move and not the Param objects.
    Param* raw = param.get();
    params_.push_back(std::move(param));
    byName_[name] = raw;
    return raw;
}

// Makes this set's own parameter with the type and name of the descriptor. Returns null if the
// name is already taken here.
Param* ParamSet::instantiate(const Param& descriptor) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (byName_.count(descriptor.name())) return nullptr;
    auto param = std::make_unique<Param>(host_, *this, descriptor.type(), descriptor.name());
    param->properties().copyFrom(descriptor.properties());
    // Must follow copyFrom, which would otherwise put the descriptor's object type back over this
    // one.
    param->properties().setString(kOfxPropType, kOfxTypeParameterInstance);
    param->copyValueFrom(descriptor);
    // Runs after both copies, so whatever it sets takes precedence over the value copied from the
    // descriptor.
    param->resetToDefault();
    Param* raw = param.get();
    params_.push_back(std::move(param));
    byName_[descriptor.name()] = raw;
    return raw;
}

Param* ParamSet::find(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

// A snapshot in order of creation, so the caller can walk it without the lock. The set still owns
// the parameters it points to.
std::vector<Param*> ParamSet::params() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Param*> out;
    for (const auto& p : params_) out.push_back(p.get());
    return out;
}

void ParamSet::beginEditBlock(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        editBlocks_.push_back(name);
    }
    // The inner scope has released the lock by now, so the host is called without it. The host may
    // be null, and then the block is only counted.
    if (host_) host_->recordParamEvent({"begin", name, {}});
}

// Closes the innermost block: after begin "a" and begin "b", the first end pops "b". With no block
// open it returns false and records nothing. The end event carries no name.
bool ParamSet::endEditBlock() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (editBlocks_.empty()) return false;
        editBlocks_.pop_back();
    }
    if (host_) host_->recordParamEvent({"end", "", {}});
    return true;
}

int ParamSet::openEditBlocks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(editBlocks_.size());
}

}  // namespace ofxhost
