// The draw suite: every call is recorded on the draw context of the action.
#include "Suites.h"
#include "ofxhost/DrawRecorder.h"

namespace ofxhost {

namespace {

// The colour is read through a static function of DrawRecorder, so the answer does not depend on
// what was recorded earlier; the handle has to resolve all the same.
OfxStatus getColour(OfxDrawContextHandle h, OfxStandardColour which, OfxRGBAColourF* colour) {
    DrawRecorder* r = DrawRecorder::fromHandle(h);
    if (!r || !colour) return kOfxStatErrBadHandle;
    *colour = DrawRecorder::standardColour(which);
    return kOfxStatOK;
}

OfxStatus setColour(OfxDrawContextHandle h, const OfxRGBAColourF* colour) {
    DrawRecorder* r = DrawRecorder::fromHandle(h);
    if (!r || !colour) return kOfxStatErrBadHandle;
    // The checks come before guarded, so the lambda can dereference r and colour without testing
    // them again, and its status becomes the result of the suite call.
    return guarded([&] {
        r->setColour(*colour);
        return kOfxStatOK;
    });
}

OfxStatus setLineWidth(OfxDrawContextHandle h, float width) {
    DrawRecorder* r = DrawRecorder::fromHandle(h);
    if (!r) return kOfxStatErrBadHandle;
    return guarded([&] {
        r->setLineWidth(width);
        return kOfxStatOK;
    });
}

OfxStatus setLineStipple(OfxDrawContextHandle h, OfxDrawLineStipplePattern pattern) {
    DrawRecorder* r = DrawRecorder::fromHandle(h);
    if (!r) return kOfxStatErrBadHandle;
    return guarded([&] {
        r->setLineStipple(pattern);
        return kOfxStatOK;
    });
}

OfxStatus draw(OfxDrawContextHandle h, OfxDrawPrimitive primitive, const OfxPointD* points, int count) {
    DrawRecorder* r = DrawRecorder::fromHandle(h);
    if (!r) return kOfxStatErrBadHandle;
    // Drawing nothing is allowed: count 0 with null points reaches the recorder, while count 3
    // with null points, or count -1, is refused with kOfxStatErrValue.
    if (count < 0 || (count > 0 && !points)) return kOfxStatErrValue;
    return guarded([&] {
        r->draw(primitive, points, count);
        return kOfxStatOK;
    });
}

OfxStatus drawText(OfxDrawContextHandle h, const char* text, const OfxPointD* pos, int alignment) {
    DrawRecorder* r = DrawRecorder::fromHandle(h);
    if (!r || !text || !pos) return kOfxStatErrBadHandle;
    return guarded([&] {
        r->drawText(text, *pos, alignment);
        return kOfxStatOK;
    });
}

// The initialisers are positional and must keep the member order of OfxDrawSuiteV1, since a
// plug-in calls through those members.
const OfxDrawSuiteV1 kSuite = {getColour, setColour, setLineWidth, setLineStipple, draw, drawText};

}  // namespace

const OfxDrawSuiteV1* drawSuite() {
    return &kSuite;
}

}  // namespace ofxhost
