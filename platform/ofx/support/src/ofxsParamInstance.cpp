// Parameter instances and the instance parameter set with its fetch cache.

#include <type_traits>
#include <utility>

#include "ofxsParam.h"
#include "ofxsParamPrivate.h"

namespace OFX {

using Private::checkStatus;
using Private::requireParamSuite;

namespace {

// Called from Param's initializer list, so a failing status stops the construction and no Param
// exists without its property set.
OfxPropertySetHandle paramProps(OfxParamHandle handle) {
    OfxPropertySetHandle props = nullptr;
    checkStatus(requireParamSuite()->paramGetPropertySet(handle, &props));
    return props;
}

// A range is read only where the host reports one: a property the host does
// not know would otherwise read as 0.
void requireRange(const PropertySet& props) {
    // Both bounds are tested before either is read, so a caller's min and max stay untouched when
    // one is missing. The exception names the first bound that the host does not report.
    for (const char* property : {kOfxParamPropMin, kOfxParamPropMax})
        if (props.propGetDimension(property, false) < 1) throw Exception::PropertyUnknownToHost(property);
}

}  // namespace

// ---------------------------------------------------------------------------
// Param

Param::Param(const ParamSet* paramSet, const std::string& name, ParamTypeEnum type, OfxParamHandle handle)
    : _paramName(name),
      _paramType(type),
      _paramProps(paramProps(handle)),
      _paramHandle(handle),
      _paramSet(paramSet) {}

// Like the other setters of Param, this writes to the property set fetched from the instance's
// handle, not to the one the descriptor used.
void Param::setLabel(const std::string& label) {
    _paramProps.propSetString(kOfxPropLabel, label);
}

void Param::setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel) {
    _paramProps.propSetString(kOfxPropLabel, label);
    _paramProps.propSetString(kOfxPropShortLabel, shortLabel);
    _paramProps.propSetString(kOfxPropLongLabel, longLabel);
}

// On a choice parameter this also removes the option lines that appendOption has put into the
// hint.
void Param::setHint(const std::string& hint) {
    _paramProps.propSetString(kOfxParamPropHint, hint);
}

void Param::setIsSecret(bool secret) {
    _paramProps.propSetInt(kOfxParamPropSecret, secret ? 1 : 0);
}

void Param::setEnabled(bool enabled) {
    _paramProps.propSetInt(kOfxParamPropEnabled, enabled ? 1 : 0);
}

// Asks the property set on each call; the wrapper keeps no copy that could go stale when the host
// changes the label.
std::string Param::getLabel() const {
    return _paramProps.propGetString(kOfxPropLabel);
}

std::string Param::getHint() const {
    return _paramProps.propGetString(kOfxParamPropHint);
}

// A nonzero int counts as true, the counterpart of the 1 or 0 written by setIsSecret.
bool Param::getIsSecret() const {
    return _paramProps.propGetInt(kOfxParamPropSecret) != 0;
}

bool Param::getIsEnable() const {
    return _paramProps.propGetInt(kOfxParamPropEnabled) != 0;
}

// ---------------------------------------------------------------------------
// ValueParam: animation and keyframes

bool ValueParam::getIsAnimating() const {
    return _paramProps.propGetInt(kOfxParamPropIsAnimating) != 0;
}

// Valid arguments for getKeyTime run from 0 to one less than this count; with a count of 0 there
// is none.
unsigned int ValueParam::getNumKeys() const {
    unsigned int n = 0;
    checkStatus(requireParamSuite()->paramGetNumKeys(_paramHandle, &n));
    return n;
}

double ValueParam::getKeyTime(int nthKey) const {
    // Must come before the cast: as a 32-bit unsigned int, -1 would turn into 4294967295. Too
    // large an index is left for the host to refuse.
    if (nthKey < 0) throwSuiteStatusException(kOfxStatErrBadIndex);
    OfxTime t = 0;
    checkStatus(requireParamSuite()->paramGetKeyTime(_paramHandle, static_cast<unsigned int>(nthKey), &t));
    return t;
}

// Returns the index of a key, or -1 when there is none. With keys at times 10 and 20 and a search
// from 15, backwards gives 0, forwards gives 1, and any other search mode looks for a key at 15
// itself and gives -1.
int ValueParam::getKeyIndex(double time, KeySearchEnum searchDir) const {
    // The suite takes the direction as a sign: -1 for earlier keys, 1 for later ones, 0 for a key
    // at the given time.
    const int direction = searchDir == eKeySearchBackwards ? -1 : searchDir == eKeySearchForwards ? 1 : 0;
    int index = -1;
    // The status is held in a variable because one failure value is an ordinary answer here;
    // passing it straight to checkStatus would treat a missing key as an error.
    const OfxStatus st = requireParamSuite()->paramGetKeyIndex(_paramHandle, time, direction, &index);
    if (st == kOfxStatFailed) return -1;  // the suite's answer for "no such key"
    checkStatus(st);
    return index;
}

// A failing status for a time without a key goes to checkStatus like any other, whereas
// getKeyIndex turns a missing key into -1.
void ValueParam::deleteKeyAtTime(double time) {
    checkStatus(requireParamSuite()->paramDeleteKey(_paramHandle, time));
}

void ValueParam::deleteAllKeys() {
    checkStatus(requireParamSuite()->paramDeleteAllKeys(_paramHandle));
}

// ---------------------------------------------------------------------------
// Value kinds. The suite's value calls are variadic: one pointer per
// dimension to get, one value per dimension to set; integers, booleans and
// choices travel as int, doubles as double, strings as char pointers.

void IntParam::getValue(int& value) const {
    // Reads the value at the host's current time; getValueAtTime names the time. The argument must
    // be an int pointer, since a variadic call neither checks nor converts types.
    checkStatus(requireParamSuite()->paramGetValue(_paramHandle, &value));
}
// The form that returns a value goes through the reference form, so the host call and its status
// check live in one place. The other kinds follow the same pattern.
int IntParam::getValue() const {
    int v = 0;
    getValue(v);
    return v;
}
void IntParam::getValueAtTime(double t, int& value) const {
    checkStatus(requireParamSuite()->paramGetValueAtTime(_paramHandle, t, &value));
}
int IntParam::getValueAtTime(double t) const {
    int v = 0;
    getValueAtTime(t, v);
    return v;
}
void IntParam::setValue(int value) {
    checkStatus(requireParamSuite()->paramSetValue(_paramHandle, value));
}
// In the OFX parameter suite, setting a value at a time sets a keyframe there, so this can turn a
// constant parameter into an animated one.
void IntParam::setValueAtTime(double t, int value) {
    checkStatus(requireParamSuite()->paramSetValueAtTime(_paramHandle, t, value));
}
// The default is a property and not part of the value calls, so it is the same whatever the time
// or the keys.
int IntParam::getDefault() const {
    return _paramProps.propGetInt(kOfxParamPropDefault);
}
// Throws PropertyUnknownToHost when the host reports no range; min and max then keep the caller's
// values.
void IntParam::getRange(int& min, int& max) const {
    requireRange(_paramProps);
    min = _paramProps.propGetInt(kOfxParamPropMin);
    max = _paramProps.propGetInt(kOfxParamPropMax);
}

void DoubleParam::getValue(double& value) const {
    checkStatus(requireParamSuite()->paramGetValue(_paramHandle, &value));
}
double DoubleParam::getValue() const {
    double v = 0;
    getValue(v);
    return v;
}
void DoubleParam::getValueAtTime(double t, double& value) const {
    checkStatus(requireParamSuite()->paramGetValueAtTime(_paramHandle, t, &value));
}
double DoubleParam::getValueAtTime(double t) const {
    double v = 0;
    getValueAtTime(t, v);
    return v;
}
// The declared type does real work: setValue(3) is converted to 3.0 before the variadic call,
// where a bare int would be read as a double and give a wrong number.
void DoubleParam::setValue(double value) {
    checkStatus(requireParamSuite()->paramSetValue(_paramHandle, value));
}
void DoubleParam::setValueAtTime(double t, double value) {
    checkStatus(requireParamSuite()->paramSetValueAtTime(_paramHandle, t, value));
}
double DoubleParam::getDefault() const {
    return _paramProps.propGetDouble(kOfxParamPropDefault);
}
// Follows IntParam::getRange, with the bounds read as doubles.
void DoubleParam::getRange(double& min, double& max) const {
    requireRange(_paramProps);
    min = _paramProps.propGetDouble(kOfxParamPropMin);
    max = _paramProps.propGetDouble(kOfxParamPropMax);
}

// The suite fills the pointers in order, so x must come before y. Swapping them would still
// compile and exchange the axes unnoticed.
void Double2DParam::getValue(double& x, double& y) const {
    checkStatus(requireParamSuite()->paramGetValue(_paramHandle, &x, &y));
}
// Passes the struct's members by reference, so the host writes straight into the point that is
// returned.
OfxPointD Double2DParam::getValue() const {
    OfxPointD p{0, 0};
    getValue(p.x, p.y);
    return p;
}
void Double2DParam::getValueAtTime(double t, double& x, double& y) const {
    checkStatus(requireParamSuite()->paramGetValueAtTime(_paramHandle, t, &x, &y));
}
OfxPointD Double2DParam::getValueAtTime(double t) const {
    OfxPointD p{0, 0};
    getValueAtTime(t, p.x, p.y);
    return p;
}
void Double2DParam::setValue(double x, double y) {
    checkStatus(requireParamSuite()->paramSetValue(_paramHandle, x, y));
}
// Both components go in one call and so share the key at t; there is no call here that sets a
// single axis.
void Double2DParam::setValueAtTime(double t, double x, double y) {
    checkStatus(requireParamSuite()->paramSetValueAtTime(_paramHandle, t, x, y));
}

// Three pointers are needed for three dimensions: the host writes one value for each dimension and
// cannot tell how many pointers it was given.
void Double3DParam::getValue(double& x, double& y, double& z) const {
    checkStatus(requireParamSuite()->paramGetValue(_paramHandle, &x, &y, &z));
}
Ofx3DPointD Double3DParam::getValue() const {
    Ofx3DPointD p{0, 0, 0};
    getValue(p.x, p.y, p.z);
    return p;
}
void Double3DParam::getValueAtTime(double t, double& x, double& y, double& z) const {
    checkStatus(requireParamSuite()->paramGetValueAtTime(_paramHandle, t, &x, &y, &z));
}
Ofx3DPointD Double3DParam::getValueAtTime(double t) const {
    Ofx3DPointD p{0, 0, 0};
    getValueAtTime(t, p.x, p.y, p.z);
    return p;
}
void Double3DParam::setValue(double x, double y, double z) {
    checkStatus(requireParamSuite()->paramSetValue(_paramHandle, x, y, z));
}
// The time is a named argument of the suite call and the components follow as variadic ones, so t
// has to stay in front.
void Double3DParam::setValueAtTime(double t, double x, double y, double z) {
    checkStatus(requireParamSuite()->paramSetValueAtTime(_paramHandle, t, x, y, z));
}

// Components travel as doubles in the order r, g, b, the order in which
// RGBParamDescriptor::setDefault writes them.
void RGBParam::getValue(double& r, double& g, double& b) const {
    checkStatus(requireParamSuite()->paramGetValue(_paramHandle, &r, &g, &b));
}
OfxRGBColourD RGBParam::getValue() const {
    OfxRGBColourD c{0, 0, 0};
    getValue(c.r, c.g, c.b);
    return c;
}
void RGBParam::getValueAtTime(double t, double& r, double& g, double& b) const {
    checkStatus(requireParamSuite()->paramGetValueAtTime(_paramHandle, t, &r, &g, &b));
}
OfxRGBColourD RGBParam::getValueAtTime(double t) const {
    OfxRGBColourD c{0, 0, 0};
    getValueAtTime(t, c.r, c.g, c.b);
    return c;
}
void RGBParam::setValue(double r, double g, double b) {
    checkStatus(requireParamSuite()->paramSetValue(_paramHandle, r, g, b));
}
void RGBParam::setValueAtTime(double t, double r, double g, double b) {
    checkStatus(requireParamSuite()->paramSetValueAtTime(_paramHandle, t, r, g, b));
}

// Takes four pointers with alpha last; RGBParam's three would leave the host writing the alpha
// through an argument that was never passed.
void RGBAParam::getValue(double& r, double& g, double& b, double& a) const {
    checkStatus(requireParamSuite()->paramGetValue(_paramHandle, &r, &g, &b, &a));
}
OfxRGBAColourD RGBAParam::getValue() const {
    OfxRGBAColourD c{0, 0, 0, 0};
    getValue(c.r, c.g, c.b, c.a);
    return c;
}
void RGBAParam::getValueAtTime(double t, double& r, double& g, double& b, double& a) const {
    checkStatus(requireParamSuite()->paramGetValueAtTime(_paramHandle, t, &r, &g, &b, &a));
}
OfxRGBAColourD RGBAParam::getValueAtTime(double t) const {
    OfxRGBAColourD c{0, 0, 0, 0};
    getValueAtTime(t, c.r, c.g, c.b, c.a);
    return c;
}
// All four components must be given; to change only the colour, read the current alpha first and
// pass it back.
void RGBAParam::setValue(double r, double g, double b, double a) {
    checkStatus(requireParamSuite()->paramSetValue(_paramHandle, r, g, b, a));
}
void RGBAParam::setValueAtTime(double t, double r, double g, double b, double a) {
    checkStatus(requireParamSuite()->paramSetValueAtTime(_paramHandle, t, r, g, b, a));
}

// The host writes an int through the pointer, so a local int receives it: a bool is usually
// smaller and would be overrun. The caller's variable is assigned only after the status check, and
// any nonzero number reads as true.
void BooleanParam::getValue(bool& value) const {
    int v = 0;
    checkStatus(requireParamSuite()->paramGetValue(_paramHandle, &v));
    value = v != 0;
}
bool BooleanParam::getValue() const {
    bool v = false;
    getValue(v);
    return v;
}
// Needs the same detour through a local int as getValue.
void BooleanParam::getValueAtTime(double t, bool& value) const {
    int v = 0;
    checkStatus(requireParamSuite()->paramGetValueAtTime(_paramHandle, t, &v));
    value = v != 0;
}
bool BooleanParam::getValueAtTime(double t) const {
    bool v = false;
    getValueAtTime(t, v);
    return v;
}
// Sends an explicit 1 or 0, so the host receives the int form that getValue expects back.
void BooleanParam::setValue(bool value) {
    checkStatus(requireParamSuite()->paramSetValue(_paramHandle, value ? 1 : 0));
}
void BooleanParam::setValueAtTime(double t, bool value) {
    checkStatus(requireParamSuite()->paramSetValueAtTime(_paramHandle, t, value ? 1 : 0));
}

// The value of a choice is the index of the option, counted from 0, not its text; getOption turns
// the index into text.
void ChoiceParam::getValue(int& index) const {
    checkStatus(requireParamSuite()->paramGetValue(_paramHandle, &index));
}
int ChoiceParam::getValue() const {
    int v = 0;
    getValue(v);
    return v;
}
void ChoiceParam::getValueAtTime(double t, int& index) const {
    checkStatus(requireParamSuite()->paramGetValueAtTime(_paramHandle, t, &index));
}
int ChoiceParam::getValueAtTime(double t) const {
    int v = 0;
    getValueAtTime(t, v);
    return v;
}
// The index is not compared with getNOptions here, so a number outside the list reaches the host
// as it is.
void ChoiceParam::setValue(int index) {
    checkStatus(requireParamSuite()->paramSetValue(_paramHandle, index));
}
void ChoiceParam::setValueAtTime(double t, int index) {
    checkStatus(requireParamSuite()->paramSetValueAtTime(_paramHandle, t, index));
}
int ChoiceParam::getNOptions() const {
    return _paramProps.propGetDimension(kOfxParamPropChoiceOption);
}
// Uses the helper that the descriptor uses, so a label given here also becomes a line in this
// instance's hint.
void ChoiceParam::appendOption(const std::string& option, const std::string& label) {
    Private::appendChoiceOption(_paramProps, option, label);
}
// Resets the option list only; the selected index is a value held by the host and is not set here.
void ChoiceParam::resetOptions() {
    _paramProps.propReset(kOfxParamPropChoiceOption);
}
// An index outside the list gives an empty string, not an exception. With three options, 2 is the
// last that is read, while -1 and 3 leave option empty.
void ChoiceParam::getOption(int ix, std::string& option) const {
    // Cleared before the range test so that a refused index cannot leave the caller's earlier text
    // in place.
    option.clear();
    if (ix < 0 || ix >= getNOptions()) return;
    option = _paramProps.propGetString(kOfxParamPropChoiceOption, ix);
}

void StringParam::getValue(std::string& value) const {
    char* v = nullptr;  // host-owned, valid until the next call on this parameter
    checkStatus(requireParamSuite()->paramGetValue(_paramHandle, &v));
    // Copies the text at once, before a later call can invalidate the host's pointer. The null
    // test is needed because building a std::string from a null pointer is undefined.
    value = v ? v : "";
}
std::string StringParam::getValue() const {
    std::string v;
    getValue(v);
    return v;
}
// Treats the host's pointer as getValue does: the text is copied before returning, and null
// becomes an empty string.
void StringParam::getValueAtTime(double t, std::string& value) const {
    char* v = nullptr;
    checkStatus(requireParamSuite()->paramGetValueAtTime(_paramHandle, t, &v));
    value = v ? v : "";
}
std::string StringParam::getValueAtTime(double t) const {
    std::string v;
    getValueAtTime(t, v);
    return v;
}
// The host receives a C string, so text after an embedded zero character is not seen by it.
void StringParam::setValue(const std::string& value) {
    checkStatus(requireParamSuite()->paramSetValue(_paramHandle, value.c_str()));
}
void StringParam::setValueAtTime(double t, const std::string& value) {
    checkStatus(requireParamSuite()->paramSetValueAtTime(_paramHandle, t, value.c_str()));
}

bool GroupParam::getIsOpen() const {
    return _paramProps.propGetInt(kOfxParamPropGroupOpen) != 0;
}

// ---------------------------------------------------------------------------
// ParametricParam

int ParametricParam::getNCurves() const {
    // Curve indices in the calls below run from 0 to one less than this number, which the
    // descriptor sets with setDimension.
    return _paramProps.propGetInt(kOfxParamPropParametricDimension);
}

// Two different axes are involved: time picks the state of an animated curve, and
// parametricPosition is the point along that curve at which it is evaluated.
double ParametricParam::getValue(int curveIndex, OfxTime time, double parametricPosition) const {
    double v = 0;
    checkStatus(Private::requireParametricSuite()->parametricParamGetValue(_paramHandle, curveIndex, time,
                                                                           parametricPosition, &v));
    return v;
}

// The count belongs to one curve at one time, so take it again for another curve or time before
// walking the points by index.
int ParametricParam::getNControlPoints(int curveIndex, OfxTime time) const {
    int n = 0;
    checkStatus(Private::requireParametricSuite()->parametricParamGetNControlPoints(_paramHandle, curveIndex,
                                                                                    time, &n));
    return n;
}

// The pair holds the position along the curve in first and the value there in second. Indices
// start at 0 and end one below getNControlPoints for the same curve and time.
std::pair<double, double> ParametricParam::getNthControlPoint(int curveIndex, OfxTime time,
                                                              int nthCtl) const {
    std::pair<double, double> p{0, 0};
    checkStatus(Private::requireParametricSuite()->parametricParamGetNthControlPoint(
        _paramHandle, curveIndex, time, nthCtl, &p.first, &p.second));
    return p;
}

// Here key is the point's position along the curve, not a keyframe; addAnimationKey is what asks
// for a keyframe at time.
void ParametricParam::setNthControlPoint(int curveIndex, OfxTime time, int nthCtl, double key, double value,
                                         bool addAnimationKey) {
    checkStatus(Private::requireParametricSuite()->parametricParamSetNthControlPoint(
        _paramHandle, curveIndex, time, nthCtl, key, value, addAnimationKey));
}

// Takes no point index, unlike setNthControlPoint, because it creates a point instead of moving
// one. Read getNControlPoints again afterwards, as an earlier count is out of date.
void ParametricParam::addControlPoint(int curveIndex, OfxTime time, double key, double value,
                                      bool addAnimationKey) {
    checkStatus(Private::requireParametricSuite()->parametricParamAddControlPoint(
        _paramHandle, curveIndex, time, key, value, addAnimationKey));
}

// No time is passed, unlike the calls that read, move or add a point, so a deletion cannot be
// limited to one time.
void ParametricParam::deleteControlPoint(int curveIndex, int nthCtl) {
    checkStatus(Private::requireParametricSuite()->parametricParamDeleteControlPoint(_paramHandle, curveIndex,
                                                                                     nthCtl));
}

// Leaving out the point index selects this overload, which deletes all control points of the curve
// and not just one.
void ParametricParam::deleteControlPoint(int curveIndex) {
    checkStatus(
        Private::requireParametricSuite()->parametricParamDeleteAllControlPoints(_paramHandle, curveIndex));
}

// ---------------------------------------------------------------------------
// ParamSet

namespace {

/** The host's kind of a named parameter; throws Exception::Suite when the
 *  host has no parameter of that name. */
ParamTypeEnum hostParamType(OfxParamSetHandle set, const std::string& name, OfxParamHandle& handle) {
    OfxPropertySetHandle props = nullptr;
    checkStatus(requireParamSuite()->paramGetHandle(set, name.c_str(), &handle, &props));
    // A host may answer kOfxStatOK and still leave the handle null; that case is reported as an
    // unknown parameter.
    if (!handle) throwSuiteStatusException(kOfxStatErrUnknown);
    // The property set is an optional result of the lookup, so it is asked for separately when the
    // first call did not fill it in.
    if (!props) checkStatus(requireParamSuite()->paramGetPropertySet(handle, &props));
    // A type string that is not in kTypeNames comes back as eDummyParam, which fetchParam then
    // rejects as another kind.
    return mapParamTypeStringToEnum(PropertySet(props).propGetString(kOfxParamPropType));
}

}  // namespace

// Returns one wrapper for each name, owned by the set, so callers must not delete it. A cached
// name costs no host call. Otherwise the host is asked for the handle and kind, and the wrapper is
// built and then stored under a second lock. A name of another kind throws TypeRequest, whether it
// is cached or not.
template <class T>
T* ParamSet::fetchParam(const std::string& name, ParamTypeEnum type) const {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _fetchedParams.find(name);
        if (it != _fetchedParams.end()) {
            // Guards the cast below, which is valid only when the stored kind is the one that T
            // stands for.
            if (it->second->getType() != type)
                throw Exception::TypeRequest("parameter '" + name + "' is of another kind");
            return static_cast<T*>(it->second.get());
        }
    }
    // Host calls run outside the lock: a host may call back into the effect
    // (instance changed) from inside a suite call, and that code fetches too.
    OfxParamHandle handle = nullptr;
    // Compared before the wrapper is built, so a mismatch neither creates nor caches anything. A
    // name unknown to the host has already thrown inside hostParamType.
    if (hostParamType(_paramSetHandle, name, handle) != type)
        throw Exception::TypeRequest("parameter '" + name + "' is of another kind");
    // Param's constructor asks the host for the property set, so this step too has to stay outside
    // the lock.
    std::unique_ptr<T> param(new T(this, name, handle));

    std::lock_guard<std::mutex> lock(_mutex);
    // emplace does not replace an existing entry. If threads A and B both miss the cache and A
    // stores first, B's wrapper is destroyed and B returns A's. The cast still holds, because both
    // passed the check against the host's kind for that name.
    auto inserted = _fetchedParams.emplace(name, std::move(param));
    // A racing fetch of the same name may have won; both wrap the same handle,
    // and the first one stays so that earlier callers' pointers remain valid.
    return static_cast<T*>(inserted.first->second.get());
}

// Answers false for an unknown name where hostParamType would throw, so it suits parameters that
// may be absent. Without a parameter suite it still throws HostInadequate, unless the name is
// already cached.
bool ParamSet::paramExists(const std::string& name) const {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // A cached name was found at the host when it was fetched, so the host need not be asked
        // again.
        if (_fetchedParams.count(name)) return true;
    }
    OfxParamHandle handle = nullptr;
    return requireParamSuite()->paramGetHandle(_paramSetHandle, name.c_str(), &handle, nullptr) ==
               kOfxStatOK &&
           handle != nullptr;
}

// Asks the host when the name is not cached, and does not cache the answer. It throws for an
// unknown name and returns eDummyParam for a type string that is not in the table.
ParamTypeEnum ParamSet::getParamType(const std::string& name) const {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _fetchedParams.find(name);
        if (it != _fetchedParams.end()) return it->second->getType();
    }
    OfxParamHandle handle = nullptr;
    return hostParamType(_paramSetHandle, name, handle);
}

// This and the functions below fix the pair of wrapper class and enum value on which the casts in
// fetchParam depend. They are const because only the cache changes.
StringParam* ParamSet::fetchStringParam(const std::string& name) const {
    return fetchParam<StringParam>(name, eStringParam);
}
IntParam* ParamSet::fetchIntParam(const std::string& name) const {
    return fetchParam<IntParam>(name, eIntParam);
}
DoubleParam* ParamSet::fetchDoubleParam(const std::string& name) const {
    return fetchParam<DoubleParam>(name, eDoubleParam);
}
Double2DParam* ParamSet::fetchDouble2DParam(const std::string& name) const {
    return fetchParam<Double2DParam>(name, eDouble2DParam);
}
Double3DParam* ParamSet::fetchDouble3DParam(const std::string& name) const {
    return fetchParam<Double3DParam>(name, eDouble3DParam);
}
RGBParam* ParamSet::fetchRGBParam(const std::string& name) const {
    return fetchParam<RGBParam>(name, eRGBParam);
}
RGBAParam* ParamSet::fetchRGBAParam(const std::string& name) const {
    return fetchParam<RGBAParam>(name, eRGBAParam);
}
BooleanParam* ParamSet::fetchBooleanParam(const std::string& name) const {
    return fetchParam<BooleanParam>(name, eBooleanParam);
}
ChoiceParam* ParamSet::fetchChoiceParam(const std::string& name) const {
    return fetchParam<ChoiceParam>(name, eChoiceParam);
}
GroupParam* ParamSet::fetchGroupParam(const std::string& name) const {
    return fetchParam<GroupParam>(name, eGroupParam);
}
PageParam* ParamSet::fetchPageParam(const std::string& name) const {
    return fetchParam<PageParam>(name, ePageParam);
}
PushButtonParam* ParamSet::fetchPushButtonParam(const std::string& name) const {
    return fetchParam<PushButtonParam>(name, ePushButtonParam);
}
// Fetching does not ask for the parametric suite, unlike defineParametricParam. On a host without
// it, the first call that reads or edits a curve throws HostInadequate.
ParametricParam* ParamSet::fetchParametricParam(const std::string& name) const {
    return fetchParam<ParametricParam>(name, eParametricParam);
}

// Edit blocks only group undo steps: a host that refuses one still takes the
// changes, so a refusal is ignored rather than aborting the caller's edit.
void ParamSet::beginEditBlock(const std::string& name) {
    // The name is the label the host can show for the undo step. A missing suite is passed over
    // here, where requireParamSuite would throw.
    if (Private::gParamSuite) Private::gParamSuite->paramEditBegin(_paramSetHandle, name.c_str());
}

// Must be called once for each beginEditBlock, also when an exception cuts the edit short, or the
// host is left with an open block.
void ParamSet::endEditBlock() {
    if (Private::gParamSuite) Private::gParamSuite->paramEditEnd(_paramSetHandle);
}

}  // namespace OFX
