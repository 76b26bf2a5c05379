// Parameter descriptors and the descriptor set, used during describe-in-context.

#include <type_traits>
#include <utility>

#include "ofxsParam.h"
#include "ofxsParamPrivate.h"

namespace OFX {

namespace {

// One row ties a parameter kind to the host's type string. Defining reads the rows from enum to
// string and fetching reads them from string to enum, so both directions agree on the same pairs.
struct TypeName {
    ParamTypeEnum type;
    const char* name;
};

// Both lookups below take the first matching row, so a kind or a string must not be listed twice.
// A new kind needs a row here before it can be defined under its type string or recognised when an
// instance is fetched.
const TypeName kTypeNames[] = {
    {eStringParam, kOfxParamTypeString},
    {eIntParam, kOfxParamTypeInteger},
    {eInt2DParam, kOfxParamTypeInteger2D},
    {eInt3DParam, kOfxParamTypeInteger3D},
    {eDoubleParam, kOfxParamTypeDouble},
    {eDouble2DParam, kOfxParamTypeDouble2D},
    {eDouble3DParam, kOfxParamTypeDouble3D},
    {eRGBParam, kOfxParamTypeRGB},
    {eRGBAParam, kOfxParamTypeRGBA},
    {eBooleanParam, kOfxParamTypeBoolean},
    {eChoiceParam, kOfxParamTypeChoice},
    {eCustomParam, kOfxParamTypeCustom},
    {eGroupParam, kOfxParamTypeGroup},
    {ePageParam, kOfxParamTypePage},
    {ePushButtonParam, kOfxParamTypePushButton},
    {eParametricParam, kOfxParamTypeParametric},
};

// There is no default label, so a compiler with switch warnings on can point out a new enumerator
// that lacks a case. A value outside the cases falls out of the switch and is treated as a plain
// double.
const char* doubleTypeString(DoubleTypeEnum type) {
    switch (type) {
        case eDoubleTypePlain:
            return kOfxParamDoubleTypePlain;
        case eDoubleTypeAngle:
            return kOfxParamDoubleTypeAngle;
        case eDoubleTypeScale:
            return kOfxParamDoubleTypeScale;
        case eDoubleTypeTime:
            return kOfxParamDoubleTypeTime;
        case eDoubleTypeAbsoluteTime:
            return kOfxParamDoubleTypeAbsoluteTime;
        case eDoubleTypeX:
            return kOfxParamDoubleTypeX;
        case eDoubleTypeXAbsolute:
            return kOfxParamDoubleTypeXAbsolute;
        case eDoubleTypeY:
            return kOfxParamDoubleTypeY;
        case eDoubleTypeYAbsolute:
            return kOfxParamDoubleTypeYAbsolute;
        case eDoubleTypeXY:
            return kOfxParamDoubleTypeXY;
        case eDoubleTypeXYAbsolute:
            return kOfxParamDoubleTypeXYAbsolute;
    }
    return kOfxParamDoubleTypePlain;
}

// Built like doubleTypeString: a value that matches no case falls back to the single-line mode.
const char* stringModeString(StringTypeEnum type) {
    switch (type) {
        case eStringTypeSingleLine:
            return kOfxParamStringIsSingleLine;
        case eStringTypeMultiLine:
            return kOfxParamStringIsMultiLine;
        case eStringTypeFilePath:
            return kOfxParamStringIsFilePath;
        case eStringTypeDirectoryPath:
            return kOfxParamStringIsDirectoryPath;
        case eStringTypeLabel:
            return kOfxParamStringIsLabel;
        case eStringTypeRichTextFormat:
            return kOfxParamStringIsRichTextFormat;
    }
    return kOfxParamStringIsSingleLine;
}

}  // namespace

// Gives null for a kind without a row, eDummyParam among them.
const char* mapParamTypeEnumToString(ParamTypeEnum type) {
    for (const TypeName& t : kTypeNames)
        if (t.type == type) return t.name;
    return nullptr;
}

// The comparison is exact and case-sensitive. An unlisted string yields eDummyParam instead of an
// error; ParamSet::fetchParam then finds that it differs from the kind asked for and throws
// TypeRequest.
ParamTypeEnum mapParamTypeStringToEnum(const std::string& type) {
    for (const TypeName& t : kTypeNames)
        if (type == t.name) return t.type;
    return eDummyParam;
}

namespace Private {

// Turns a missing suite into HostInadequate before anything dereferences the pointer, so callers
// can chain a suite call straight onto the result.
OfxParameterSuiteV1* requireParamSuite() {
    if (!gParamSuite) throw Exception::HostInadequate(kOfxParameterSuite);
    return gParamSuite;
}

// Kept apart from requireParamSuite because a host may offer ordinary parameters without
// parametric ones; only code that works on curves should ask for this suite.
OfxParametricParameterSuiteV1* requireParametricSuite() {
    if (!gParametricParameterSuite) throw Exception::HostInadequate(kOfxParametricParameterSuite);
    return gParametricParameterSuite;
}

// Meant to be wrapped around a suite call: only kOfxStatOK passes quietly, and any other status is
// handed to throwSuiteStatusException. Calls with a status that is a normal answer must look at it
// first, as ValueParam::getKeyIndex does.
void checkStatus(OfxStatus status) {
    if (status != kOfxStatOK) throwSuiteStatusException(status);
}

// Shared by the descriptor and the instance form of a choice, so both grow their lists alike. A
// label is not stored beside its option but written as a line in the hint. With hint "Mode",
// appending a with label First and then b with label Second gives "Mode", a blank line, "a: First"
// and "b: Second". An empty label leaves the hint alone.
void appendChoiceOption(PropertySet& props, const std::string& option, const std::string& label) {
    // The count has to be read before the write: it is the index of the first free slot, and
    // further down it tells whether this is the first option.
    const int count = props.propGetDimension(kOfxParamPropChoiceOption);
    props.propSetString(kOfxParamPropChoiceOption, option, count);
    if (label.empty()) return;
    std::string hint = props.propGetString(kOfxParamPropHint);
    if (!hint.empty()) {
        hint += "\n";
        // The second newline leaves a blank line between the hint's own text and the option lines.
        // Later options get a single newline and so follow each other directly.
        if (count == 0) hint += "\n";
    }
    hint += option + ": " + label;
    props.propSetString(kOfxParamPropHint, hint);
}

}  // namespace Private

// ---------------------------------------------------------------------------
// ParamDescriptor and its kinds

ParamDescriptor::ParamDescriptor(const std::string& name, ParamTypeEnum type, OfxPropertySetHandle props)
    : _paramName(name), _paramType(type), _paramProps(props) {}

// Changes the plain label only; the short and long labels keep what they had. Use setLabels to
// change the three together.
void ParamDescriptor::setLabel(const std::string& label) {
    _paramProps.propSetString(kOfxPropLabel, label);
}

void ParamDescriptor::setLabels(const std::string& label, const std::string& shortLabel,
                                const std::string& longLabel) {
    _paramProps.propSetString(kOfxPropLabel, label);
    _paramProps.propSetString(kOfxPropShortLabel, shortLabel);
    _paramProps.propSetString(kOfxPropLongLabel, longLabel);
}

// Replaces the whole hint, including lines that appendOption has added for labelled options, so on
// a choice parameter call this before appending options.
void ParamDescriptor::setHint(const std::string& hint) {
    _paramProps.propSetString(kOfxParamPropHint, hint);
}

void ParamDescriptor::setScriptName(const std::string& name) {
    _paramProps.propSetString(kOfxParamPropScriptName, name);
}

// Properties have no boolean type, so this and the other flag setters here write an int that is 1
// or 0.
void ParamDescriptor::setIsSecret(bool secret) {
    _paramProps.propSetInt(kOfxParamPropSecret, secret ? 1 : 0);
}

void ParamDescriptor::setEnabled(bool enabled) {
    _paramProps.propSetInt(kOfxParamPropEnabled, enabled ? 1 : 0);
}

// The link is made by name: only the group's name is written, and no pointer to its descriptor is
// kept.
void ParamDescriptor::setParent(const GroupParamDescriptor& group) {
    _paramProps.propSetString(kOfxParamPropParent, group.getName());
}

// The enumerator's number is written as it stands, with no mapping as for double types and string
// modes, so the values of LayoutHintEnum must equal those the host expects for this property.
void ParamDescriptor::setLayoutHint(LayoutHintEnum hint) {
    _paramProps.propSetInt(kOfxParamPropLayoutHint, static_cast<int>(hint));
}

void ValueParamDescriptor::setAnimates(bool animates) {
    _paramProps.propSetInt(kOfxParamPropAnimates, animates ? 1 : 0);
}

void ValueParamDescriptor::setIsPersistant(bool persistant) {
    _paramProps.propSetInt(kOfxParamPropPersistant, persistant ? 1 : 0);
}

// With false, a change of the value does not by itself ask the host for a new render.
void ValueParamDescriptor::setEvaluateOnChange(bool evaluate) {
    _paramProps.propSetInt(kOfxParamPropEvaluateOnChange, evaluate ? 1 : 0);
}

void ValueParamDescriptor::setCanUndo(bool canUndo) {
    _paramProps.propSetInt(kOfxParamPropCanUndo, canUndo ? 1 : 0);
}

// The default property has no type of its own: it holds a string here, an int for integer, boolean
// and choice parameters, and doubles for the floating-point and colour kinds. The call used must
// fit the parameter's kind.
void StringParamDescriptor::setDefault(const std::string& value) {
    _paramProps.propSetString(kOfxParamPropDefault, value);
}

void StringParamDescriptor::setStringType(StringTypeEnum type) {
    _paramProps.propSetString(kOfxParamPropStringMode, stringModeString(type));
}

// Matters only for a string parameter in file path mode, where it says whether the path must name
// an existing file.
void StringParamDescriptor::setFilePathExists(bool mustExist) {
    _paramProps.propSetInt(kOfxParamPropStringFilePathExists, mustExist ? 1 : 0);
}

void IntParamDescriptor::setDefault(int value) {
    _paramProps.propSetInt(kOfxParamPropDefault, value);
}

// These are the limits on the value itself, while setDisplayRange bounds what the host's slider
// shows. The two ends are written as given, without a check that min is below max.
void IntParamDescriptor::setRange(int min, int max) {
    _paramProps.propSetInt(kOfxParamPropMin, min);
    _paramProps.propSetInt(kOfxParamPropMax, max);
}

void IntParamDescriptor::setDisplayRange(int min, int max) {
    _paramProps.propSetInt(kOfxParamPropDisplayMin, min);
    _paramProps.propSetInt(kOfxParamPropDisplayMax, max);
}

void BaseDoubleParamDescriptor::setDoubleType(DoubleTypeEnum type) {
    _paramProps.propSetString(kOfxParamPropDoubleType, doubleTypeString(type));
}

void BaseDoubleParamDescriptor::setIncrement(double increment) {
    _paramProps.propSetDouble(kOfxParamPropIncrement, increment);
}

// Counts the digits shown after the decimal point in the host's interface; the stored value keeps
// its full precision.
void BaseDoubleParamDescriptor::setDigits(int digits) {
    _paramProps.propSetInt(kOfxParamPropDigits, digits);
}

void DoubleParamDescriptor::setDefault(double value) {
    _paramProps.propSetDouble(kOfxParamPropDefault, value);
}

void DoubleParamDescriptor::setRange(double min, double max) {
    _paramProps.propSetDouble(kOfxParamPropMin, min);
    _paramProps.propSetDouble(kOfxParamPropMax, max);
}

void DoubleParamDescriptor::setDisplayRange(double min, double max) {
    _paramProps.propSetDouble(kOfxParamPropDisplayMin, min);
    _paramProps.propSetDouble(kOfxParamPropDisplayMax, max);
}

namespace {

// Writes each value at its own index, counting from 0 in list order, so {x, y, z} lands at indices
// 0, 1 and 2. The order inside the braces at a call is therefore the component order the host
// sees.
void setDoubles(PropertySet& props, const char* property, std::initializer_list<double> values) {
    int i = 0;
    for (double v : values) props.propSetDouble(property, v, i++);
}

}  // namespace

void Double2DParamDescriptor::setDefault(double x, double y) {
    setDoubles(_paramProps, kOfxParamPropDefault, {x, y});
}

// Arguments are grouped by bound, not by axis: setRange(0, 0, 1920, 1080) writes 0, 0 as the
// minimum and 1920, 1080 as the maximum.
void Double2DParamDescriptor::setRange(double minX, double minY, double maxX, double maxY) {
    setDoubles(_paramProps, kOfxParamPropMin, {minX, minY});
    setDoubles(_paramProps, kOfxParamPropMax, {maxX, maxY});
}

// Takes its arguments in the same order as setRange, both minimums first.
void Double2DParamDescriptor::setDisplayRange(double minX, double minY, double maxX, double maxY) {
    setDoubles(_paramProps, kOfxParamPropDisplayMin, {minX, minY});
    setDoubles(_paramProps, kOfxParamPropDisplayMax, {maxX, maxY});
}

void Double3DParamDescriptor::setDefault(double x, double y, double z) {
    setDoubles(_paramProps, kOfxParamPropDefault, {x, y, z});
}

// Three minimums come before three maximums, so the y axis is bounded by the second and the fifth
// argument.
void Double3DParamDescriptor::setRange(double minX, double minY, double minZ, double maxX, double maxY,
                                       double maxZ) {
    setDoubles(_paramProps, kOfxParamPropMin, {minX, minY, minZ});
    setDoubles(_paramProps, kOfxParamPropMax, {maxX, maxY, maxZ});
}

void Double3DParamDescriptor::setDisplayRange(double minX, double minY, double minZ, double maxX, double maxY,
                                              double maxZ) {
    setDoubles(_paramProps, kOfxParamPropDisplayMin, {minX, minY, minZ});
    setDoubles(_paramProps, kOfxParamPropDisplayMax, {maxX, maxY, maxZ});
}

void RGBParamDescriptor::setDefault(double r, double g, double b) {
    setDoubles(_paramProps, kOfxParamPropDefault, {r, g, b});
}

// Alpha goes last, at index 3, which matches the order in which RGBAParam reads and sets its
// values.
void RGBAParamDescriptor::setDefault(double r, double g, double b, double a) {
    setDoubles(_paramProps, kOfxParamPropDefault, {r, g, b, a});
}

void BooleanParamDescriptor::setDefault(bool value) {
    _paramProps.propSetInt(kOfxParamPropDefault, value ? 1 : 0);
}

// The index counts from 0 in the order of the appendOption calls. It is not compared with the
// options here, so it can be set before or after they are appended.
void ChoiceParamDescriptor::setDefault(int index) {
    _paramProps.propSetInt(kOfxParamPropDefault, index);
}

void ChoiceParamDescriptor::appendOption(const std::string& option, const std::string& label) {
    Private::appendChoiceOption(_paramProps, option, label);
}

// No counter is kept beside the property: its dimension is the number of options, and
// appendChoiceOption uses the same number as its next index.
int ChoiceParamDescriptor::getNOptions() {
    return _paramProps.propGetDimension(kOfxParamPropChoiceOption);
}

void ChoiceParamDescriptor::resetOptions() {
    _paramProps.propReset(kOfxParamPropChoiceOption);
}

void GroupParamDescriptor::setOpen(bool open) {
    _paramProps.propSetInt(kOfxParamPropGroupOpen, open ? 1 : 0);
}

// Children are listed by name in the order they are added: the first goes to index 0, the next to
// index 1. Nothing looks for duplicates, so adding a child twice lists it twice.
void PageParamDescriptor::addChild(const ParamDescriptor& child) {
    const int count = _paramProps.propGetDimension(kOfxParamPropPageChild);
    _paramProps.propSetString(kOfxParamPropPageChild, child.getName(), count);
}

// The dimension is the number of curves the parameter holds; ParametricParam::getNCurves reads it
// back on an instance.
void ParametricParamDescriptor::setDimension(int dimension) {
    _paramProps.propSetInt(kOfxParamPropParametricDimension, dimension);
}

// One property holds both ends, min at index 0 and max at index 1, unlike the numeric kinds with
// their separate minimum and maximum properties.
void ParametricParamDescriptor::setRange(double min, double max) {
    setDoubles(_paramProps, kOfxParamPropParametricRange, {min, max});
}

// The curve's id serves as the property index, so each curve keeps a label of its own.
void ParametricParamDescriptor::setDimensionLabel(const std::string& label, int id) {
    _paramProps.propSetString(kOfxParamPropDimensionLabel, label, id);
}

// Looks the parameter up by name on each call. It relies on _paramSet, which defineParamDescriptor
// fills in, so it works only on a descriptor that was made through the set.
OfxParamHandle ParametricParamDescriptor::handle() const {
    OfxParamHandle h = nullptr;
    Private::checkStatus(
        Private::requireParamSuite()->paramGetHandle(_paramSet, _paramName.c_str(), &h, nullptr));
    return h;
}

// Goes to the host at once instead of writing a property, which is why this needs a handle while
// the other setters do not. Here x is the position along the curve and y the value at that
// position.
void ParametricParamDescriptor::addControlPoint(int id, OfxTime time, double x, double y, bool addKey) {
    OfxParametricParameterSuiteV1* suite = Private::requireParametricSuite();
    Private::checkStatus(suite->parametricParamAddControlPoint(handle(), id, time, x, y, addKey));
}

// Places the points (0, 0) and (1, 1) on the curve, without animation keys. It adds to the points
// already there and clears none first.
void ParametricParamDescriptor::setIdentity(int id) {
    addControlPoint(id, 0.0, 0.0, 0.0, false);
    addControlPoint(id, 0.0, 1.0, 1.0, false);
}

// ---------------------------------------------------------------------------
// ParamSetDescriptor

ParamDescriptor* ParamSetDescriptor::getParamDescriptor(const std::string& name) const {
    // Uses the same mutex as defineParamDescriptor, so a lookup never sees the map halfway through
    // an insert. An undefined name gives null without asking the host, and the map keeps ownership
    // of what is returned.
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _definedParams.find(name);
    return it == _definedParams.end() ? nullptr : it->second.get();
}

// The host creates the parameter and returns the property set that the new descriptor will write
// to. A failing status leaves through checkStatus, before any descriptor exists.
OfxPropertySetHandle ParamSetDescriptor::defineRawParam(const std::string& name, ParamTypeEnum type) {
    OfxPropertySetHandle props = nullptr;
    Private::checkStatus(Private::requireParamSuite()->paramDefine(
        _paramSetHandle, mapParamTypeEnumToString(type), name.c_str(), &props));
    return props;
}

// Defines a name at the host once. Asking again with the same kind returns the same descriptor:
// after defineIntParam("size"), a second such call gives the same pointer, while
// defineDoubleParam("size") gives null. T and type must belong together, since the casts rely on
// the stored kind alone.
template <class T>
T* ParamSetDescriptor::defineParamDescriptor(const std::string& name, ParamTypeEnum type) {
    // The lock is held across the host call: defines come from one describe
    // thread, and holding it keeps two racing defines of a name from both
    // reaching the host.
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _definedParams.find(name);
    if (it != _definedParams.end()) {
        // A clash of kinds is answered with null, so callers have to test the result;
        // ParamSet::fetchParam throws for the same clash.
        if (it->second->getType() != type) return nullptr;
        return static_cast<T*>(it->second.get());
    }
    // If this throws, nothing has been stored yet, so the map does not list a parameter the host
    // refused.
    OfxPropertySetHandle props = defineRawParam(name, type);
    std::unique_ptr<T> desc(new T(name, props));
    // With if constexpr the assignment is dropped for other kinds, so their classes need no
    // _paramSet member.
    if constexpr (std::is_same<T, ParametricParamDescriptor>::value) desc->_paramSet = _paramSetHandle;
    // The plain pointer has to be taken now, because the move on the next line empties desc.
    T* result = desc.get();
    _definedParams.emplace(name, std::move(desc));
    return result;
}

// This and the functions below exist to pair a descriptor class with its enum value; a wrong pair
// would make the cast in defineParamDescriptor invalid.
StringParamDescriptor* ParamSetDescriptor::defineStringParam(const std::string& name) {
    return defineParamDescriptor<StringParamDescriptor>(name, eStringParam);
}
IntParamDescriptor* ParamSetDescriptor::defineIntParam(const std::string& name) {
    return defineParamDescriptor<IntParamDescriptor>(name, eIntParam);
}
DoubleParamDescriptor* ParamSetDescriptor::defineDoubleParam(const std::string& name) {
    return defineParamDescriptor<DoubleParamDescriptor>(name, eDoubleParam);
}
Double2DParamDescriptor* ParamSetDescriptor::defineDouble2DParam(const std::string& name) {
    return defineParamDescriptor<Double2DParamDescriptor>(name, eDouble2DParam);
}
Double3DParamDescriptor* ParamSetDescriptor::defineDouble3DParam(const std::string& name) {
    return defineParamDescriptor<Double3DParamDescriptor>(name, eDouble3DParam);
}
RGBParamDescriptor* ParamSetDescriptor::defineRGBParam(const std::string& name) {
    return defineParamDescriptor<RGBParamDescriptor>(name, eRGBParam);
}
RGBAParamDescriptor* ParamSetDescriptor::defineRGBAParam(const std::string& name) {
    return defineParamDescriptor<RGBAParamDescriptor>(name, eRGBAParam);
}
BooleanParamDescriptor* ParamSetDescriptor::defineBooleanParam(const std::string& name) {
    return defineParamDescriptor<BooleanParamDescriptor>(name, eBooleanParam);
}
ChoiceParamDescriptor* ParamSetDescriptor::defineChoiceParam(const std::string& name) {
    return defineParamDescriptor<ChoiceParamDescriptor>(name, eChoiceParam);
}
GroupParamDescriptor* ParamSetDescriptor::defineGroupParam(const std::string& name) {
    return defineParamDescriptor<GroupParamDescriptor>(name, eGroupParam);
}
PageParamDescriptor* ParamSetDescriptor::definePageParam(const std::string& name) {
    return defineParamDescriptor<PageParamDescriptor>(name, ePageParam);
}
PushButtonParamDescriptor* ParamSetDescriptor::definePushButtonParam(const std::string& name) {
    return defineParamDescriptor<PushButtonParamDescriptor>(name, ePushButtonParam);
}

// Throws HostInadequate on a host without the parametric suite, even for a name that is already
// defined.
ParametricParamDescriptor* ParamSetDescriptor::defineParametricParam(const std::string& name) {
    // Without the suite no control point could be set: refuse before the
    // parameter reaches the host.
    Private::requireParametricSuite();
    return defineParamDescriptor<ParametricParamDescriptor>(name, eParametricParam);
}

}  // namespace OFX
