// The parametric parameter suite: curves of control points, evaluated by
// linear interpolation. Curves do not animate here (time is ignored).
#include "Suites.h"
#include "ofxhost/Param.h"

namespace ofxhost {

namespace {

// Narrows a handle to a parametric parameter. Any other kind gives null, which the functions below
// report as a bad handle.
Param* parametric(OfxParamHandle h) {
    Param* p = Param::fromHandle(h);
    return p && p->type() == kOfxParamTypeParametric ? p : nullptr;
}

OfxStatus getValue(OfxParamHandle h, int curve, OfxTime, double position, double* out) {
    Param* p = parametric(h);
    if (!p || !out) return kOfxStatErrBadHandle;
    // Curves are numbered from 0, so a parameter with one curve accepts only curve 0.
    if (curve < 0 || curve >= p->curveCount()) return kOfxStatErrBadIndex;
    return guarded([&] {
        *out = p->curveValue(curve, position);
        return kOfxStatOK;
    });
}

OfxStatus getNControlPoints(OfxParamHandle h, int curve, double, int* out) {
    Param* p = parametric(h);
    if (!p || !out) return kOfxStatErrBadHandle;
    if (curve < 0 || curve >= p->curveCount()) return kOfxStatErrBadIndex;
    *out = static_cast<int>(p->curve(curve).size());
    return kOfxStatOK;
}

OfxStatus getNthControlPoint(OfxParamHandle h, int curve, double, int nth, double* key, double* value) {
    Param* p = parametric(h);
    if (!p || !key || !value) return kOfxStatErrBadHandle;
    // Works on a local copy, so the size check and both reads see the same points.
    const Param::Curve c = p->curve(curve);
    if (nth < 0 || nth >= static_cast<int>(c.size())) return kOfxStatErrBadIndex;
    *key = c[nth].first;
    *value = c[nth].second;
    return kOfxStatOK;
}

// Edits by copy: takes the curve, replaces one point and hands the whole curve back. The parameter
// changes only if setCurve accepts it.
OfxStatus setNthControlPoint(OfxParamHandle h, int curve, double, int nth, double key, double value, bool) {
    Param* p = parametric(h);
    if (!p) return kOfxStatErrBadHandle;
    return guarded([&] {
        Param::Curve c = p->curve(curve);
        if (nth < 0 || nth >= static_cast<int>(c.size())) return kOfxStatErrBadIndex;
        c[nth] = {key, value};
        return p->setCurve(curve, c) ? kOfxStatOK : kOfxStatErrBadIndex;
    });
}

OfxStatus addControlPoint(OfxParamHandle h, int curve, double, double key, double value, bool) {
    Param* p = parametric(h);
    if (!p) return kOfxStatErrBadHandle;
    return guarded([&] {
        if (curve < 0 || curve >= p->curveCount()) return kOfxStatErrBadIndex;
        Param::Curve c = p->curve(curve);
        // The point is appended at the end of the copy, wherever its key falls among the others.
        c.emplace_back(key, value);
        return p->setCurve(curve, c) ? kOfxStatOK : kOfxStatErrBadIndex;
    });
}

OfxStatus deleteControlPoint(OfxParamHandle h, int curve, int nth) {
    Param* p = parametric(h);
    if (!p) return kOfxStatErrBadHandle;
    return guarded([&] {
        Param::Curve c = p->curve(curve);
        // Must come before the erase, which is undefined for a position at or past the end.
        if (nth < 0 || nth >= static_cast<int>(c.size())) return kOfxStatErrBadIndex;
        // Later points move down by one: after deleting point 1 of three, the former point 2 is
        // number 1.
        c.erase(c.begin() + nth);
        return p->setCurve(curve, c) ? kOfxStatOK : kOfxStatErrBadIndex;
    });
}

OfxStatus deleteAllControlPoints(OfxParamHandle h, int curve) {
    Param* p = parametric(h);
    if (!p) return kOfxStatErrBadHandle;
    // Stores an empty curve in place of the old one. The curve itself remains and still counts in
    // curveCount.
    return guarded([&] { return p->setCurve(curve, {}) ? kOfxStatOK : kOfxStatErrBadIndex; });
}

// Matched by position with the members of OfxParametricParameterSuiteV1, so the order must be
// kept.
const OfxParametricParameterSuiteV1 kSuite = {
    getValue,        getNControlPoints,  getNthControlPoint,     setNthControlPoint,
    addControlPoint, deleteControlPoint, deleteAllControlPoints,
};

}  // namespace

const OfxParametricParameterSuiteV1* parametricParameterSuite() {
    return &kSuite;
}

}  // namespace ofxhost
