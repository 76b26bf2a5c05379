/*
 * Holds the clips of one effect node and turns the opaque handles passed to plug-ins back into
 * nodes. One mutex guards the clip list.
 */
#include "ofxhost/EffectNode.h"

#include "ofxhost/Host.h"

namespace ofxhost {

EffectNode::EffectNode(Host& host, Kind kind, const std::string& owner)
    : host_(host), kind_(kind), properties_(&host, owner), params_(&host, this, owner) {}

// Null gives null. Otherwise magic_ is read through the pointer, so the handle must point at
// readable memory.
EffectNode* EffectNode::fromHandle(const void* handle) {
    auto* node = const_cast<EffectNode*>(static_cast<const EffectNode*>(handle));
    if (!node || node->magic_ != kMagic) return nullptr;
    return node;
}

Clip* EffectNode::defineClip(const std::string& name) {
    std::lock_guard<std::mutex> lock(clipMutex_);
    for (const auto& c : clips_)
        if (c->name() == name) return nullptr;
    // Each clip has its own allocation, so pointers handed out earlier stay valid when the vector
    // grows.
    clips_.push_back(std::make_unique<Clip>(*this, name));
    return clips_.back().get();
}

Clip* EffectNode::clip(const std::string& name) const {
    std::lock_guard<std::mutex> lock(clipMutex_);
    for (const auto& c : clips_)
        if (c->name() == name) return c.get();
    return nullptr;
}

std::vector<Clip*> EffectNode::clips() const {
    std::lock_guard<std::mutex> lock(clipMutex_);
    std::vector<Clip*> out;
    for (const auto& c : clips_) out.push_back(c.get());
    return out;
}

}  // namespace ofxhost
