/*
 * Backs an interact handle with the node's own address, so a node must stay where it was built
 * while a plug-in holds its handle; the redraw counter is atomic, so it can be raised from several
 * threads.
 */
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "ofxInteract.h"
#include "ofxhost/PropertySet.h"

namespace ofxhost {

// An interact descriptor or instance behind an OfxInteractHandle.
class InteractNode {
  public:
    InteractNode(Host* host, const std::string& owner) : properties_(host, owner) {}
    OfxInteractHandle handle() { return reinterpret_cast<OfxInteractHandle>(this); }
    static InteractNode* fromHandle(OfxInteractHandle handle);
    PropertySet& properties() { return properties_; }
    std::atomic<int> redrawRequests{0};

  private:
    static constexpr uint32_t kMagic = 0x49414354;  // "IACT"
    uint32_t magic_ = kMagic;
    PropertySet properties_;
};

}  // namespace ofxhost
