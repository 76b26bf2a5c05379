// The time line suite: the instance's current time and the time line's bounds.
#include "Suites.h"
#include "ofxhost/EffectInstance.h"
#include "ofxhost/EffectNode.h"

namespace ofxhost {

namespace {

// Null for a null handle, a handle that yields no node, or a node without an instance; callers
// turn each case into kOfxStatErrBadHandle.
EffectInstance* instanceOf(void* handle) {
    EffectNode* node = handle ? EffectNode::fromHandle(handle) : nullptr;
    return node ? node->instance() : nullptr;
}

OfxStatus getTime(void* handle, double* time) {
    EffectInstance* instance = instanceOf(handle);
    // A null output pointer gets the same status as a bad handle.
    if (!instance || !time) return kOfxStatErrBadHandle;
    *time = instance->time();
    return kOfxStatOK;
}

OfxStatus gotoTime(void* handle, double time) {
    EffectInstance* instance = instanceOf(handle);
    if (!instance) return kOfxStatErrBadHandle;
    instance->setTime(time);
    return kOfxStatOK;
}

OfxStatus getTimeBounds(void* handle, double* first, double* last) {
    EffectInstance* instance = instanceOf(handle);
    // Checked before either write, so a failed call leaves both outputs untouched.
    if (!instance || !first || !last) return kOfxStatErrBadHandle;
    const OfxRangeD range = instance->timeLineBounds();
    *first = range.min;
    *last = range.max;
    return kOfxStatOK;
}

// Filled by position, so the order must match the members of OfxTimeLineSuiteV1.
const OfxTimeLineSuiteV1 kSuite = {getTime, gotoTime, getTimeBounds};

}  // namespace

const OfxTimeLineSuiteV1* timeLineSuite() {
    return &kSuite;
}

}  // namespace ofxhost
