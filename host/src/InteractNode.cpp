/*
 * Casts an opaque handle back to its node, giving null unless the magic matches.
 */
#include "ofxhost/InteractNode.h"

namespace ofxhost {

InteractNode* InteractNode::fromHandle(OfxInteractHandle handle) {
    auto* node = reinterpret_cast<InteractNode*>(handle);
    return node && node->magic_ == kMagic ? node : nullptr;
}

}  // namespace ofxhost
