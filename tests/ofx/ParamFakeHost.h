/*
 * Implements the C function tables of the OpenFX API over plain records in memory, so calls made
 * by the support layer can be checked without a real host. A call arrives through a suite table,
 * has its handle cast back to a record, changes or reads that record and returns a status, while
 * the tests read and prepare the same records directly. A handle must therefore point at a live
 * record of the matching type. Tests provoke failures through the list of refused properties and
 * the forced statuses of a parameter set. The suite tables and the draw log are shared by the
 * whole program, so changes to them last until someone undoes them.
 */
#ifndef TESTS_OFX_PARAM_FAKE_HOST_H
#define TESTS_OFX_PARAM_FAKE_HOST_H

// A tiny in-process host for the parameter and interact unit tests: property
// sets, parameter sets with values and keyframes, parametric curves, interact
// instances and a recording draw suite. Handles are pointers to the records
// below. One FakeHost is installed into the support layer's suite pointers
// for the length of a test.

#include <cstdarg>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "ofxCore.h"
#include "ofxDrawSuite.h"
#include "ofxImageEffect.h"
#include "ofxInteract.h"
#include "ofxParam.h"
#include "ofxParametricParam.h"
#include "ofxProperty.h"
#include "ofxsCore.h"

namespace fakehost {

using Value = std::variant<void*, std::string, double, int>;

// One property set: each name maps to its values in index order, and each value remembers the type
// it was written with.
struct Props {
    std::map<std::string, std::vector<Value>> values;
    // Checked by propSet and propReset. A test that assigns to values directly bypasses it.
    std::vector<std::string> refused;  // property names whose writes the host refuses

    template <class T>
    T get(const std::string& name, int idx = 0) const {
        // For use by tests: an absent name, an index out of range or a different stored type
        // throws, so a wrong expectation cannot read as a default value.
        return std::get<T>(values.at(name).at(idx));
    }
    // An absent property and an emptied one both give 0.
    int dim(const std::string& name) const {
        auto it = values.find(name);
        return it == values.end() ? 0 : static_cast<int>(it->second.size());
    }
};

inline Props* P(OfxPropertySetHandle h) {
    return reinterpret_cast<Props*>(h);
}
// H is overloaded on the record type, so each kind of record yields its own handle type and a
// mix-up is caught when compiling.
inline OfxPropertySetHandle H(Props* p) {
    return reinterpret_cast<OfxPropertySetHandle>(p);
}

// One parameter. Which fields carry its value depends on its type, as the notes on the fields say.
struct Param {
    std::string type;
    Props props;
    // Sized by paramDefine, and that size decides how many arguments the get and set calls move.
    // Integers, booleans and choices are kept as doubles too.
    std::vector<double> value;  // numeric kinds, one per dimension
    std::string text;           // string kind
    // Maps a time to one value per dimension. The map's ordering by time is what gives the nth key
    // and the nearest earlier key their meaning.
    std::map<double, std::vector<double>> keys;
    // Keyed by curve index; each point is a pair of key and value in the order it was added.
    std::map<int, std::vector<std::pair<double, double>>> curves;  // parametric
};

struct ParamSet {
    // A std::map keeps its elements in place when others are added, so handles to a parameter and
    // to its properties stay valid while more are defined.
    std::map<std::string, Param> params;
    std::vector<std::string> editLog;     // "begin:<name>" and "end"
    OfxStatus defineStatus = kOfxStatOK;  // forced status of paramDefine
    // The call is still logged when a failure is forced here.
    OfxStatus editStatus = kOfxStatOK;    // forced status of paramEditBegin/End
};

inline ParamSet* S(OfxParamSetHandle h) {
    return reinterpret_cast<ParamSet*>(h);
}
inline OfxParamSetHandle H(ParamSet* s) {
    return reinterpret_cast<OfxParamSetHandle>(s);
}
inline Param* PP(OfxParamHandle h) {
    return reinterpret_cast<Param*>(h);
}
inline OfxParamHandle H(Param* p) {
    return reinterpret_cast<OfxParamHandle>(p);
}

// An overlay instance as the host sees it: its properties and the number of redraws asked for.
struct Interact {
    Props props;
    int redraws = 0;
};

inline Interact* I(OfxInteractHandle h) {
    return reinterpret_cast<Interact*>(h);
}
inline OfxInteractHandle H(Interact* i) {
    return reinterpret_cast<OfxInteractHandle>(i);
}

/** Everything the draw suite was asked to do, one line per call. */
inline std::vector<std::string>& drawLog() {
    // A local static in an inline function, so every source file that includes this header shares
    // one log, created on first use.
    static std::vector<std::string> log;
    return log;
}

// ---- property suite --------------------------------------------------------

template <class T>
OfxStatus propSet(OfxPropertySetHandle h, const char* name, int idx, T v) {
    Props* p = P(h);
    // Checked before values[name] below, because that lookup creates the entry and a refused
    // property would then seem to exist.
    for (const std::string& r : p->refused)
        if (r == name) return kOfxStatErrUnknown;
    auto& vec = p->values[name];
    // An index equal to the current size appends, and a larger one would leave a gap. With two
    // values stored, 0 and 1 overwrite, 2 appends and 3 is an error.
    if (idx < 0 || idx > static_cast<int>(vec.size())) return kOfxStatErrBadIndex;
    if (idx == static_cast<int>(vec.size()))
        vec.push_back(Value(v));
    else
        vec[idx] = Value(v);
    return kOfxStatOK;
}

template <class T>
OfxStatus propGet(OfxPropertySetHandle h, const char* name, int idx, T* out) {
    Props* p = P(h);
    auto it = p->values.find(name);
    if (it == p->values.end()) return kOfxStatErrUnknown;
    if (idx < 0 || idx >= static_cast<int>(it->second.size())) return kOfxStatErrBadIndex;
    // The stored type must match exactly: a property written as int is not converted when read as
    // double but gives kOfxStatErrValue, and the output stays untouched.
    const T* v = std::get_if<T>(&it->second[idx]);
    if (!v) return kOfxStatErrValue;
    *out = *v;
    return kOfxStatOK;
}

inline OfxStatus propSetPointer(OfxPropertySetHandle h, const char* n, int i, void* v) {
    return propSet(h, n, i, v);
}
inline OfxStatus propSetString(OfxPropertySetHandle h, const char* n, int i, const char* v) {
    // A null pointer is stored as an empty string, since a std::string must not be built from
    // null.
    return propSet(h, n, i, std::string(v ? v : ""));
}
inline OfxStatus propSetDouble(OfxPropertySetHandle h, const char* n, int i, double v) {
    return propSet(h, n, i, v);
}
inline OfxStatus propSetInt(OfxPropertySetHandle h, const char* n, int i, int v) {
    return propSet(h, n, i, v);
}
inline OfxStatus propSetPointerN(OfxPropertySetHandle h, const char* n, int c, void* const* v) {
    // kOfxStatOK is 0, so any other status ends the loop and is returned; values written before
    // that stay. The other N functions work the same way.
    for (int i = 0; i < c; ++i)
        if (OfxStatus s = propSetPointer(h, n, i, v[i])) return s;
    return kOfxStatOK;
}
inline OfxStatus propSetStringN(OfxPropertySetHandle h, const char* n, int c, const char* const* v) {
    for (int i = 0; i < c; ++i)
        if (OfxStatus s = propSetString(h, n, i, v[i])) return s;
    return kOfxStatOK;
}
inline OfxStatus propSetDoubleN(OfxPropertySetHandle h, const char* n, int c, const double* v) {
    for (int i = 0; i < c; ++i)
        if (OfxStatus s = propSetDouble(h, n, i, v[i])) return s;
    return kOfxStatOK;
}
inline OfxStatus propSetIntN(OfxPropertySetHandle h, const char* n, int c, const int* v) {
    for (int i = 0; i < c; ++i)
        if (OfxStatus s = propSetInt(h, n, i, v[i])) return s;
    return kOfxStatOK;
}
inline OfxStatus propGetPointer(OfxPropertySetHandle h, const char* n, int i, void** v) {
    return propGet(h, n, i, v);
}
// Separate from propGet because the record holds a std::string while the caller wants a char
// pointer. That pointer leads into the record: it must not be freed and holds until the value is
// changed or removed.
inline OfxStatus propGetString(OfxPropertySetHandle h, const char* n, int i, char** v) {
    Props* p = P(h);
    auto it = p->values.find(n);
    if (it == p->values.end()) return kOfxStatErrUnknown;
    if (i < 0 || i >= static_cast<int>(it->second.size())) return kOfxStatErrBadIndex;
    auto* s = std::get_if<std::string>(&it->second[i]);
    if (!s) return kOfxStatErrValue;
    *v = const_cast<char*>(s->c_str());
    return kOfxStatOK;
}
inline OfxStatus propGetDouble(OfxPropertySetHandle h, const char* n, int i, double* v) {
    return propGet(h, n, i, v);
}
inline OfxStatus propGetInt(OfxPropertySetHandle h, const char* n, int i, int* v) {
    return propGet(h, n, i, v);
}
inline OfxStatus propGetPointerN(OfxPropertySetHandle h, const char* n, int c, void** v) {
    for (int i = 0; i < c; ++i)
        if (OfxStatus s = propGetPointer(h, n, i, &v[i])) return s;
    return kOfxStatOK;
}
inline OfxStatus propGetStringN(OfxPropertySetHandle h, const char* n, int c, char** v) {
    for (int i = 0; i < c; ++i)
        if (OfxStatus s = propGetString(h, n, i, &v[i])) return s;
    return kOfxStatOK;
}
inline OfxStatus propGetDoubleN(OfxPropertySetHandle h, const char* n, int c, double* v) {
    for (int i = 0; i < c; ++i)
        if (OfxStatus s = propGetDouble(h, n, i, &v[i])) return s;
    return kOfxStatOK;
}
inline OfxStatus propGetIntN(OfxPropertySetHandle h, const char* n, int c, int* v) {
    for (int i = 0; i < c; ++i)
        if (OfxStatus s = propGetInt(h, n, i, &v[i])) return s;
    return kOfxStatOK;
}
inline OfxStatus propReset(OfxPropertySetHandle h, const char* n) {
    Props* p = P(h);
    for (const std::string& r : p->refused)
        if (r == n) return kOfxStatErrUnknown;
    // Leaves the name in place with no values, so its dimension is 0 and the next write has to
    // start at index 0.
    p->values[n].clear();
    return kOfxStatOK;
}
inline OfxStatus propGetDimension(OfxPropertySetHandle h, const char* n, int* c) {
    Props* p = P(h);
    auto it = p->values.find(n);
    // Multi-valued properties a plug-in appends to start out empty.
    *c = it == p->values.end() ? 0 : static_cast<int>(it->second.size());
    return kOfxStatOK;
}

// Filled by position, so the order has to follow the members of the suite struct. Being an inline
// variable, it has one address for the whole program, which is what the support layer's pointer is
// set to.
inline OfxPropertySuiteV1 propertySuite = {
    propSetPointer,  propSetString,  propSetDouble,  propSetInt,    propSetPointerN, propSetStringN,
    propSetDoubleN,  propSetIntN,    propGetPointer, propGetString, propGetDouble,   propGetInt,
    propGetPointerN, propGetStringN, propGetDoubleN, propGetIntN,   propReset,       propGetDimension,
};

// ---- parameter suite -------------------------------------------------------

inline bool isIntKind(const std::string& t) {
    // The kinds whose values readValue and takeValue pass as int rather than double.
    return t == kOfxParamTypeInteger || t == kOfxParamTypeBoolean || t == kOfxParamTypeChoice;
}

// The number of values a type carries. Groups, pages and push buttons have none, so a get or set
// on them moves nothing; types not named here, such as strings and parametric curves, count as 1.
inline int dimension(const std::string& t) {
    if (t == kOfxParamTypeDouble2D || t == kOfxParamTypeInteger2D) return 2;
    if (t == kOfxParamTypeDouble3D || t == kOfxParamTypeInteger3D || t == kOfxParamTypeRGB) return 3;
    if (t == kOfxParamTypeRGBA) return 4;
    if (t == kOfxParamTypeGroup || t == kOfxParamTypePage || t == kOfxParamTypePushButton) return 0;
    return 1;
}

inline OfxStatus paramDefine(OfxParamSetHandle set, const char* type, const char* name,
                             OfxPropertySetHandle* props) {
    ParamSet* s = S(set);
    // Comes first, so a forced failure leaves the set unchanged.
    if (s->defineStatus != kOfxStatOK) return s->defineStatus;
    // A second definition is refused, not merged, and the existing parameter keeps its type and
    // values.
    if (s->params.count(name)) return kOfxStatErrExists;
    Param& p = s->params[name];
    p.type = type;
    // Starts at zero in each dimension: an RGBA parameter gets four zeros, a group an empty list.
    p.value.assign(dimension(type), 0.0);
    p.props.values[kOfxParamPropType] = {std::string(type)};
    p.props.values[kOfxPropName] = {std::string(name)};
    // Starts as an empty string, so reading the hint of a new parameter succeeds instead of
    // reporting an unknown property.
    p.props.values[kOfxParamPropHint] = {std::string()};
    if (props) *props = H(&p.props);
    return kOfxStatOK;
}

inline OfxStatus paramGetHandle(OfxParamSetHandle set, const char* name, OfxParamHandle* param,
                                OfxPropertySetHandle* props) {
    auto it = S(set)->params.find(name);
    if (it == S(set)->params.end()) return kOfxStatErrUnknown;
    *param = H(&it->second);
    // The property handle is optional here, while the parameter handle is always written.
    if (props) *props = H(&it->second.props);
    return kOfxStatOK;
}

inline OfxStatus paramSetGetPropertySet(OfxParamSetHandle, OfxPropertySetHandle*) {
    return kOfxStatErrUnsupported;
}

inline OfxStatus paramGetPropertySet(OfxParamHandle param, OfxPropertySetHandle* props) {
    *props = H(&PP(param)->props);
    return kOfxStatOK;
}

// Holds each key's value until the next key, without interpolation. With keys at 0 and 10, time 4
// gives the key at 0, time 10 the key at 10, and time -1 the first key. A parameter without keys
// gives its plain value.
inline const std::vector<double>& valueAt(const Param& p, double t) {
    if (p.keys.empty()) return p.value;
    // Finds the first key strictly later than t, so the one before it is at or before t. If none
    // is later this is the end, and stepping back gives the last key.
    auto it = p.keys.upper_bound(t);
    if (it == p.keys.begin()) return it->second;
    return std::prev(it)->second;
}

// The variable arguments are output pointers, one per dimension. The caller starts and ends the
// list. A string ignores v and hands out a pointer into the record's text.
inline OfxStatus readValue(const Param& p, const std::vector<double>& v, va_list ap) {
    if (p.type == kOfxParamTypeString) {
        *va_arg(ap, char**) = const_cast<char*>(p.text.c_str());
        return kOfxStatOK;
    }
    for (double d : v) {
        // The pointer type read here must be the one the caller passed; taking an int pointer for
        // a double pointer would write past the caller's variable.
        if (isIntKind(p.type))
            *va_arg(ap, int*) = static_cast<int>(d);
        else
            *va_arg(ap, double*) = d;
    }
    return kOfxStatOK;
}

// Reads one argument per dimension and returns them. A string goes straight into the parameter's
// text and the returned zeros just keep the list at its size, so there is one text per parameter
// whatever the time.
inline std::vector<double> takeValue(Param& p, va_list ap) {
    std::vector<double> v(p.value.size());
    if (p.type == kOfxParamTypeString) {
        p.text = va_arg(ap, const char*);
        return v;
    }
    // Small arguments are widened in a variable argument list, bool to int and float to double, so
    // these two types cover them.
    for (double& d : v) d = isIntKind(p.type) ? va_arg(ap, int) : va_arg(ap, double);
    return v;
}

inline OfxStatus paramGetValue(OfxParamHandle h, ...) {
    va_list ap;
    va_start(ap, h);
    // Reads the plain value and does not look at the keys; the call with a time does.
    OfxStatus s = readValue(*PP(h), PP(h)->value, ap);
    va_end(ap);
    return s;
}
inline OfxStatus paramGetValueAtTime(OfxParamHandle h, OfxTime t, ...) {
    va_list ap;
    va_start(ap, t);
    OfxStatus s = readValue(*PP(h), valueAt(*PP(h), t), ap);
    va_end(ap);
    return s;
}
inline OfxStatus paramGetDerivative(OfxParamHandle, OfxTime, ...) {
    return kOfxStatErrUnsupported;
}
inline OfxStatus paramGetIntegral(OfxParamHandle, OfxTime, OfxTime, ...) {
    return kOfxStatErrUnsupported;
}
inline OfxStatus paramSetValue(OfxParamHandle h, ...) {
    va_list ap;
    va_start(ap, h);
    // Replaces the plain value and leaves the keys alone, so reads at a time still follow the keys
    // where there are some.
    PP(h)->value = takeValue(*PP(h), ap);
    va_end(ap);
    return kOfxStatOK;
}
inline OfxStatus paramSetValueAtTime(OfxParamHandle h, OfxTime t, ...) {
    va_list ap;
    va_start(ap, t);
    // Adds a key, or replaces the one at exactly this time.
    PP(h)->keys[t] = takeValue(*PP(h), ap);
    va_end(ap);
    return kOfxStatOK;
}
inline OfxStatus paramGetNumKeys(OfxParamHandle h, unsigned int* n) {
    *n = static_cast<unsigned int>(PP(h)->keys.size());
    return kOfxStatOK;
}
inline OfxStatus paramGetKeyTime(OfxParamHandle h, unsigned int nth, OfxTime* t) {
    // Has to come before the step below, since moving an iterator past the end of the map is
    // undefined.
    if (nth >= PP(h)->keys.size()) return kOfxStatErrBadIndex;
    *t = std::next(PP(h)->keys.begin(), nth)->first;
    return kOfxStatOK;
}
// A direction of 0 asks for the key at t, a positive one for the next later key and a negative one
// for the nearest earlier key. With keys at 0, 5 and 10 and t = 5 the answers are 1, 2 and 0. If
// no key fits, the status is kOfxStatFailed and index is not written.
inline OfxStatus paramGetKeyIndex(OfxParamHandle h, OfxTime t, int dir, int* index) {
    int i = 0;
    int found = -1;
    for (const auto& k : PP(h)->keys) {
        if ((dir == 0 && k.first == t) || (dir > 0 && k.first > t && found < 0)) found = i;
        // Overwritten on each earlier key, so the last match, the nearest one, remains. The later
        // direction above stops at its first match through found < 0.
        if (dir < 0 && k.first < t) found = i;
        ++i;
    }
    if (found < 0) return kOfxStatFailed;
    *index = found;
    return kOfxStatOK;
}
inline OfxStatus paramDeleteKey(OfxParamHandle h, OfxTime t) {
    // erase returns how many keys it removed, 0 or 1, and the time must match exactly.
    return PP(h)->keys.erase(t) ? kOfxStatOK : kOfxStatErrBadIndex;
}
inline OfxStatus paramDeleteAllKeys(OfxParamHandle h) {
    PP(h)->keys.clear();
    return kOfxStatOK;
}
inline OfxStatus paramCopy(OfxParamHandle, OfxParamHandle, OfxTime, const OfxRangeD*) {
    return kOfxStatErrUnsupported;
}
inline OfxStatus paramEditBegin(OfxParamSetHandle set, const char* name) {
    // Logged before the status is returned, so tests can see the begin and end calls even when the
    // host is told to fail them.
    S(set)->editLog.push_back(std::string("begin:") + name);
    return S(set)->editStatus;
}
inline OfxStatus paramEditEnd(OfxParamSetHandle set) {
    S(set)->editLog.push_back("end");
    return S(set)->editStatus;
}

// Also filled by position. Some members share a signature, such as paramGetValue and
// paramSetValue, so exchanging them would compile without complaint.
inline OfxParameterSuiteV1 parameterSuite = {
    paramDefine,         paramGetHandle,     paramSetGetPropertySet, paramGetPropertySet, paramGetValue,
    paramGetValueAtTime, paramGetDerivative, paramGetIntegral,       paramSetValue,       paramSetValueAtTime,
    paramGetNumKeys,     paramGetKeyTime,    paramGetKeyIndex,       paramDeleteKey,      paramDeleteAllKeys,
    paramCopy,           paramEditBegin,     paramEditEnd,
};

// ---- parametric suite ------------------------------------------------------

inline OfxStatus curveValue(OfxParamHandle, int, OfxTime, double, double*) {
    // The unsupported calls of this suite return at once and leave their output arguments
    // unwritten.
    return kOfxStatErrUnsupported;
}
inline OfxStatus curveCount(OfxParamHandle h, int curve, double, int* n) {
    *n = static_cast<int>(PP(h)->curves[curve].size());
    return kOfxStatOK;
}
inline OfxStatus curveGet(OfxParamHandle h, int curve, double, int nth, double* key, double* value) {
    // Indexing the map creates an empty curve for an unknown number, so such a curve simply has no
    // points and each nth is out of range.
    auto& c = PP(h)->curves[curve];
    if (nth < 0 || nth >= static_cast<int>(c.size())) return kOfxStatErrBadIndex;
    *key = c[nth].first;
    *value = c[nth].second;
    return kOfxStatOK;
}
inline OfxStatus curveSet(OfxParamHandle, int, double, int, double, double, bool) {
    return kOfxStatErrUnsupported;
}
inline OfxStatus curveAdd(OfxParamHandle h, int curve, double, double key, double value, bool) {
    // Points are kept in the order of the calls, not sorted by key. The time and the last flag are
    // ignored.
    PP(h)->curves[curve].emplace_back(key, value);
    return kOfxStatOK;
}
inline OfxStatus curveDelete(OfxParamHandle, int, int) {
    return kOfxStatErrUnsupported;
}
inline OfxStatus curveDeleteAll(OfxParamHandle h, int curve) {
    PP(h)->curves[curve].clear();
    return kOfxStatOK;
}

inline OfxParametricParameterSuiteV1 parametricSuite = {curveValue, curveCount,  curveGet,      curveSet,
                                                        curveAdd,   curveDelete, curveDeleteAll};

// ---- interact and draw suites ---------------------------------------------

inline OfxStatus interactSwapBuffers(OfxInteractHandle) {
    return kOfxStatOK;
}
inline OfxStatus interactRedraw(OfxInteractHandle h) {
    // Just counts the request; no draw action is sent back.
    ++I(h)->redraws;
    return kOfxStatOK;
}
inline OfxStatus interactGetPropertySet(OfxInteractHandle h, OfxPropertySetHandle* props) {
    *props = H(&I(h)->props);
    return kOfxStatOK;
}

inline OfxInteractSuiteV1 interactSuite = {interactSwapBuffers, interactRedraw, interactGetPropertySet};

inline std::string pts(const OfxPointD* p, int n) {
    std::string s;
    // Each point starts with a space, so the result can follow a word directly. std::to_string
    // prints six decimals: (10, 5) becomes " 10.000000,5.000000".
    for (int i = 0; i < n; ++i) s += " " + std::to_string(p[i].x) + "," + std::to_string(p[i].y);
    return s;
}
inline OfxStatus drawGetColour(OfxDrawContextHandle, OfxStandardColour c, OfxRGBAColourF* out) {
    *out = {0.5f, 0.5f, 0.5f, 1.0f};
    // The colour returned is the same mid grey for every standard colour; the log tells which one
    // was asked for.
    drawLog().push_back("getColour " + std::to_string(static_cast<int>(c)));
    return kOfxStatOK;
}
// None of the draw functions looks at its context handle, so a test can pass any address as one.
inline OfxStatus drawSetColour(OfxDrawContextHandle, const OfxRGBAColourF* c) {
    drawLog().push_back("setColour " + std::to_string(c->r) + " " + std::to_string(c->g) + " " +
                        std::to_string(c->b) + " " + std::to_string(c->a));
    return kOfxStatOK;
}
inline OfxStatus drawSetLineWidth(OfxDrawContextHandle, float w) {
    drawLog().push_back("setLineWidth " + std::to_string(w));
    return kOfxStatOK;
}
inline OfxStatus drawSetLineStipple(OfxDrawContextHandle, OfxDrawLineStipplePattern p) {
    drawLog().push_back("setLineStipple " + std::to_string(static_cast<int>(p)));
    return kOfxStatOK;
}
inline OfxStatus drawDraw(OfxDrawContextHandle, OfxDrawPrimitive prim, const OfxPointD* p, int n) {
    drawLog().push_back("draw " + std::to_string(static_cast<int>(prim)) + pts(p, n));
    return kOfxStatOK;
}
inline OfxStatus drawText(OfxDrawContextHandle, const char* text, const OfxPointD* pos, int align) {
    // The text has a single position, and the alignment is logged as the number that results from
    // combining the flags.
    drawLog().push_back(std::string("drawText ") + text + pts(pos, 1) + " " + std::to_string(align));
    return kOfxStatOK;
}

inline OfxDrawSuiteV1 drawSuite = {drawGetColour,      drawSetColour, drawSetLineWidth,
                                   drawSetLineStipple, drawDraw,      drawText};

// ---- image effect suite (property and parameter sets only) -----------------

struct Effect {
    Props props;
    // Part of the effect record, so the parameter set handle is valid for as long as the effect
    // is.
    ParamSet params;
};

inline Effect* E(OfxImageEffectHandle h) {
    return reinterpret_cast<Effect*>(h);
}
inline OfxImageEffectHandle H(Effect* e) {
    return reinterpret_cast<OfxImageEffectHandle>(e);
}

inline OfxStatus effectGetPropertySet(OfxImageEffectHandle h, OfxPropertySetHandle* props) {
    *props = H(&E(h)->props);
    return kOfxStatOK;
}
inline OfxStatus effectGetParamSet(OfxImageEffectHandle h, OfxParamSetHandle* params) {
    *params = H(&E(h)->params);
    return kOfxStatOK;
}

/** Only the two calls the interact code needs; everything else stays null. */
inline OfxImageEffectSuiteV1 makeEffectSuite() {
    // The empty braces set every member to null first. Assigning by name then avoids writing out
    // the whole table for two functions.
    OfxImageEffectSuiteV1 suite{};
    suite.getPropertySet = effectGetPropertySet;
    suite.getParamSet = effectGetParamSet;
    return suite;
}
inline OfxImageEffectSuiteV1 effectSuite = makeEffectSuite();

}  // namespace fakehost

#endif  // TESTS_OFX_PARAM_FAKE_HOST_H
