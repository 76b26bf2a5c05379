// The interact suite: property sets of interact handles and redraw requests.
#include "Suites.h"
#include "ofxhost/InteractNode.h"

namespace ofxhost {

namespace {

// There is no buffer to swap here: the call only checks the handle.
OfxStatus swapBuffers(OfxInteractHandle h) {
    return InteractNode::fromHandle(h) ? kOfxStatOK : kOfxStatErrBadHandle;
}

// A request is just counted on the node; nothing is drawn during the call.
OfxStatus redraw(OfxInteractHandle h) {
    InteractNode* node = InteractNode::fromHandle(h);
    if (!node) return kOfxStatErrBadHandle;
    ++node->redrawRequests;
    return kOfxStatOK;
}

OfxStatus getPropertySet(OfxInteractHandle h, OfxPropertySetHandle* out) {
    InteractNode* node = InteractNode::fromHandle(h);
    // A null out gets the bad-handle status too, so nothing is written through it.
    if (!node || !out) return kOfxStatErrBadHandle;
    *out = node->properties().handle();
    return kOfxStatOK;
}

const OfxInteractSuiteV1 kSuite = {swapBuffers, redraw, getPropertySet};

}  // namespace

const OfxInteractSuiteV1* interactSuite() {
    return &kSuite;
}

}  // namespace ofxhost
