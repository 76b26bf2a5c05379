#ifndef OFXS_PARAM_H
#define OFXS_PARAM_H

// Parameter descriptors (describe-in-context) and parameter instances (effect
// instances) of the C++ support layer, over the host's parameter suite and,
// for curves, the parametric parameter suite.
//
// Ownership: every descriptor is owned by the ParamSetDescriptor that defined
// it and every instance by the ParamSet that fetched it; callers hold the raw
// pointers for as long as that set lives and never delete them.
//
// Errors: a host call that fails throws OFX::Exception::Suite with the host's
// status (via OFX::throwSuiteStatusException); fetching a parameter of
// another kind throws OFX::Exception::TypeRequest. Both derive from
// std::exception.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ofxCore.h"
#include "ofxParam.h"
#include "ofxParametricParam.h"
#include "ofxsCore.h"

namespace OFX {

class ParamSetDescriptor;
class ParamSet;
class GroupParamDescriptor;
class PageParamDescriptor;

/** The kinds of parameter this layer knows, one per host parameter type. */
enum ParamTypeEnum {
    eDummyParam,
    eStringParam,
    eIntParam,
    eInt2DParam,
    eInt3DParam,
    eDoubleParam,
    eDouble2DParam,
    eDouble3DParam,
    eRGBParam,
    eRGBAParam,
    eBooleanParam,
    eChoiceParam,
    eCustomParam,
    eGroupParam,
    ePageParam,
    ePushButtonParam,
    eParametricParam,
};

/** Direction of a keyframe search (paramGetKeyIndex). */
enum KeySearchEnum { eKeySearchBackwards, eKeySearchNear, eKeySearchForwards };

enum StringTypeEnum {
    eStringTypeSingleLine,
    eStringTypeMultiLine,
    eStringTypeFilePath,
    eStringTypeDirectoryPath,
    eStringTypeLabel,
    eStringTypeRichTextFormat,
};

enum DoubleTypeEnum {
    eDoubleTypePlain,
    eDoubleTypeAngle,
    eDoubleTypeScale,
    eDoubleTypeTime,
    eDoubleTypeAbsoluteTime,
    eDoubleTypeX,
    eDoubleTypeXAbsolute,
    eDoubleTypeY,
    eDoubleTypeYAbsolute,
    eDoubleTypeXY,
    eDoubleTypeXYAbsolute,
};

enum LayoutHintEnum { eLayoutHintNormal = 0, eLayoutHintDivider = 1, eLayoutHintNoNewLine = 2 };

/** The host's type string of a kind ("OfxParamTypeDouble", ...); null for eDummyParam. */
const char* mapParamTypeEnumToString(ParamTypeEnum type);
/** The kind of a host type string; eDummyParam for an unknown string. */
ParamTypeEnum mapParamTypeStringToEnum(const std::string& type);

// ---------------------------------------------------------------------------
// Descriptors

/** Base of every parameter descriptor: name, kind and the host's property set. */
class ParamDescriptor {
  public:
    virtual ~ParamDescriptor() = default;
    ParamDescriptor(const ParamDescriptor&) = delete;
    ParamDescriptor& operator=(const ParamDescriptor&) = delete;

    ParamTypeEnum getType() const { return _paramType; }
    const std::string& getName() const { return _paramName; }
    PropertySet& getPropertySet() { return _paramProps; }

    void setLabel(const std::string& label);
    void setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel);
    void setHint(const std::string& hint);
    void setScriptName(const std::string& name);
    void setIsSecret(bool secret);
    void setEnabled(bool enabled);
    void setParent(const GroupParamDescriptor& group);
    void setLayoutHint(LayoutHintEnum hint);

  protected:
    ParamDescriptor(const std::string& name, ParamTypeEnum type, OfxPropertySetHandle props);

    std::string _paramName;
    ParamTypeEnum _paramType;
    PropertySet _paramProps;
};

/** Descriptors of parameters that hold a value. */
class ValueParamDescriptor : public ParamDescriptor {
  public:
    void setAnimates(bool animates);
    void setIsPersistant(bool persistant);
    void setEvaluateOnChange(bool evaluate);
    void setCanUndo(bool canUndo);

  protected:
    using ParamDescriptor::ParamDescriptor;
};

class StringParamDescriptor : public ValueParamDescriptor {
  public:
    void setDefault(const std::string& value);
    void setStringType(StringTypeEnum type);
    /** For the file-path string type: whether the chosen file must exist. */
    void setFilePathExists(bool mustExist);

  private:
    friend class ParamSetDescriptor;
    StringParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eStringParam, props) {}
};

class IntParamDescriptor : public ValueParamDescriptor {
  public:
    void setDefault(int value);
    void setRange(int min, int max);
    void setDisplayRange(int min, int max);

  private:
    friend class ParamSetDescriptor;
    IntParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eIntParam, props) {}
};

/** What the double kinds (1D, 2D, 3D) share. */
class BaseDoubleParamDescriptor : public ValueParamDescriptor {
  public:
    void setDoubleType(DoubleTypeEnum type);
    void setIncrement(double increment);
    void setDigits(int digits);

  protected:
    using ValueParamDescriptor::ValueParamDescriptor;
};

class DoubleParamDescriptor : public BaseDoubleParamDescriptor {
  public:
    void setDefault(double value);
    void setRange(double min, double max);
    void setDisplayRange(double min, double max);

  private:
    friend class ParamSetDescriptor;
    DoubleParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : BaseDoubleParamDescriptor(name, eDoubleParam, props) {}
};

class Double2DParamDescriptor : public BaseDoubleParamDescriptor {
  public:
    void setDefault(double x, double y);
    void setRange(double minX, double minY, double maxX, double maxY);
    void setDisplayRange(double minX, double minY, double maxX, double maxY);

  private:
    friend class ParamSetDescriptor;
    Double2DParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : BaseDoubleParamDescriptor(name, eDouble2DParam, props) {}
};

class Double3DParamDescriptor : public BaseDoubleParamDescriptor {
  public:
    void setDefault(double x, double y, double z);
    void setRange(double minX, double minY, double minZ, double maxX, double maxY, double maxZ);
    void setDisplayRange(double minX, double minY, double minZ, double maxX, double maxY, double maxZ);

  private:
    friend class ParamSetDescriptor;
    Double3DParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : BaseDoubleParamDescriptor(name, eDouble3DParam, props) {}
};

class RGBParamDescriptor : public ValueParamDescriptor {
  public:
    void setDefault(double r, double g, double b);

  private:
    friend class ParamSetDescriptor;
    RGBParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eRGBParam, props) {}
};

class RGBAParamDescriptor : public ValueParamDescriptor {
  public:
    void setDefault(double r, double g, double b, double a);

  private:
    friend class ParamSetDescriptor;
    RGBAParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eRGBAParam, props) {}
};

class BooleanParamDescriptor : public ValueParamDescriptor {
  public:
    void setDefault(bool value);

  private:
    friend class ParamSetDescriptor;
    BooleanParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eBooleanParam, props) {}
};

class ChoiceParamDescriptor : public ValueParamDescriptor {
  public:
    void setDefault(int index);
    /** Appends an option. A non-empty label is also written into the hint as
     *  one line "option: label", after a blank line when the hint had text. */
    void appendOption(const std::string& option, const std::string& label = "");
    int getNOptions();
    void resetOptions();

  private:
    friend class ParamSetDescriptor;
    ChoiceParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eChoiceParam, props) {}
};

class GroupParamDescriptor : public ParamDescriptor {
  public:
    void setOpen(bool open);

  private:
    friend class ParamSetDescriptor;
    GroupParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ParamDescriptor(name, eGroupParam, props) {}
};

class PageParamDescriptor : public ParamDescriptor {
  public:
    /** Appends a parameter (or group) to the page's children. */
    void addChild(const ParamDescriptor& child);

  private:
    friend class ParamSetDescriptor;
    PageParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ParamDescriptor(name, ePageParam, props) {}
};

class PushButtonParamDescriptor : public ParamDescriptor {
  private:
    friend class ParamSetDescriptor;
    PushButtonParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ParamDescriptor(name, ePushButtonParam, props) {}
};

/** A set of curves over a parametric range. Control points go through the
 *  parametric parameter suite on the parameter's descriptor handle. */
class ParametricParamDescriptor : public ValueParamDescriptor {
  public:
    void setDimension(int dimension);
    void setRange(double min, double max);
    void setDimensionLabel(const std::string& label, int id);
    void addControlPoint(int id, OfxTime time, double x, double y, bool addKey);
    /** The curve id becomes the identity: points (0, 0) and (1, 1). */
    void setIdentity(int id);

  private:
    friend class ParamSetDescriptor;
    ParametricParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eParametricParam, props) {}
    OfxParamHandle handle() const;

    OfxParamSetHandle _paramSet = nullptr;  // the owning descriptor set's handle, set on definition
};

/** The parameters of an effect descriptor. define*Param calls are meant for
 *  the describe-in-context thread, but the name cache takes a lock so that
 *  lookups from elsewhere are safe too. */
class ParamSetDescriptor {
  public:
    explicit ParamSetDescriptor(OfxParamSetHandle handle) : _paramSetHandle(handle) {}
    virtual ~ParamSetDescriptor() = default;
    ParamSetDescriptor(const ParamSetDescriptor&) = delete;
    ParamSetDescriptor& operator=(const ParamSetDescriptor&) = delete;

    OfxParamSetHandle getParamSetHandle() const { return _paramSetHandle; }

    /** The descriptor defined under this name, or null. */
    ParamDescriptor* getParamDescriptor(const std::string& name) const;

    // Each define returns the descriptor of that name; a name defined before
    // with the same kind returns the earlier descriptor, a name defined before
    // with another kind returns null. A host refusal throws Exception::Suite.
    StringParamDescriptor* defineStringParam(const std::string& name);
    IntParamDescriptor* defineIntParam(const std::string& name);
    DoubleParamDescriptor* defineDoubleParam(const std::string& name);
    Double2DParamDescriptor* defineDouble2DParam(const std::string& name);
    Double3DParamDescriptor* defineDouble3DParam(const std::string& name);
    RGBParamDescriptor* defineRGBParam(const std::string& name);
    RGBAParamDescriptor* defineRGBAParam(const std::string& name);
    BooleanParamDescriptor* defineBooleanParam(const std::string& name);
    ChoiceParamDescriptor* defineChoiceParam(const std::string& name);
    GroupParamDescriptor* defineGroupParam(const std::string& name);
    PageParamDescriptor* definePageParam(const std::string& name);
    PushButtonParamDescriptor* definePushButtonParam(const std::string& name);
    /** Throws Exception::HostInadequate when the host has no parametric suite. */
    ParametricParamDescriptor* defineParametricParam(const std::string& name);

  protected:
    OfxParamSetHandle _paramSetHandle;  // borrowed from the host

  private:
    template <class T>
    T* defineParamDescriptor(const std::string& name, ParamTypeEnum type);
    OfxPropertySetHandle defineRawParam(const std::string& name, ParamTypeEnum type);

    mutable std::mutex _mutex;  // guards _definedParams
    std::map<std::string, std::unique_ptr<ParamDescriptor>> _definedParams;
};

// ---------------------------------------------------------------------------
// Instances

/** Base of every parameter instance. Getters and setters go to the host on
 *  every call; nothing is cached but the handle and the property set. */
class Param {
  public:
    virtual ~Param() = default;
    Param(const Param&) = delete;
    Param& operator=(const Param&) = delete;

    ParamTypeEnum getType() const { return _paramType; }
    const std::string& getName() const { return _paramName; }
    OfxParamHandle getHandle() const { return _paramHandle; }
    PropertySet& getPropertySet() { return _paramProps; }

    void setLabel(const std::string& label);
    void setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel);
    void setHint(const std::string& hint);
    void setIsSecret(bool secret);
    void setEnabled(bool enabled);

    std::string getLabel() const;
    std::string getHint() const;
    bool getIsSecret() const;
    bool getIsEnable() const;

  protected:
    Param(const ParamSet* paramSet, const std::string& name, ParamTypeEnum type, OfxParamHandle handle);

    std::string _paramName;
    ParamTypeEnum _paramType;
    mutable PropertySet _paramProps;
    OfxParamHandle _paramHandle;
    const ParamSet* _paramSet;  // the set that owns this parameter
};

/** Parameters with a value: animation and keyframes. */
class ValueParam : public Param {
  public:
    bool getIsAnimating() const;
    unsigned int getNumKeys() const;
    /** Time of keyframe nthKey (0-based); throws Exception::Suite for a bad index. */
    double getKeyTime(int nthKey) const;
    /** Index of the key found from time in the given direction, -1 when none. */
    int getKeyIndex(double time, KeySearchEnum searchDir) const;
    void deleteKeyAtTime(double time);
    void deleteAllKeys();

  protected:
    using Param::Param;
};

class IntParam : public ValueParam {
  public:
    void getValue(int& value) const;
    int getValue() const;
    void getValueAtTime(double t, int& value) const;
    int getValueAtTime(double t) const;
    void setValue(int value);
    void setValueAtTime(double t, int value);
    int getDefault() const;
    /** The value range the host holds; throws Exception::Suite when it reports none. */
    void getRange(int& min, int& max) const;

  private:
    friend class ParamSet;
    IntParam(const ParamSet* set, const std::string& name, OfxParamHandle h)
        : ValueParam(set, name, eIntParam, h) {}
};

class DoubleParam : public ValueParam {
  public:
    void getValue(double& value) const;
    double getValue() const;
    void getValueAtTime(double t, double& value) const;
    double getValueAtTime(double t) const;
    void setValue(double value);
    void setValueAtTime(double t, double value);
    double getDefault() const;
    /** The value range the host holds; throws Exception::Suite when it reports none. */
    void getRange(double& min, double& max) const;

  private:
    friend class ParamSet;
    DoubleParam(const ParamSet* set, const std::string& name, OfxParamHandle h)
        : ValueParam(set, name, eDoubleParam, h) {}
};

class Double2DParam : public ValueParam {
  public:
    void getValue(double& x, double& y) const;
    OfxPointD getValue() const;
    void getValueAtTime(double t, double& x, double& y) const;
    OfxPointD getValueAtTime(double t) const;
    void setValue(double x, double y);
    void setValue(const OfxPointD& value) { setValue(value.x, value.y); }
    void setValueAtTime(double t, double x, double y);
    void setValueAtTime(double t, const OfxPointD& value) { setValueAtTime(t, value.x, value.y); }

  private:
    friend class ParamSet;
    Double2DParam(const ParamSet* set, const std::string& name, OfxParamHandle h)
        : ValueParam(set, name, eDouble2DParam, h) {}
};

class Double3DParam : public ValueParam {
  public:
    void getValue(double& x, double& y, double& z) const;
    Ofx3DPointD getValue() const;
    void getValueAtTime(double t, double& x, double& y, double& z) const;
    Ofx3DPointD getValueAtTime(double t) const;
    void setValue(double x, double y, double z);
    void setValueAtTime(double t, double x, double y, double z);

  private:
    friend class ParamSet;
    Double3DParam(const ParamSet* set, const std::string& name, OfxParamHandle h)
        : ValueParam(set, name, eDouble3DParam, h) {}
};

class RGBParam : public ValueParam {
  public:
    void getValue(double& r, double& g, double& b) const;
    OfxRGBColourD getValue() const;
    void getValueAtTime(double t, double& r, double& g, double& b) const;
    OfxRGBColourD getValueAtTime(double t) const;
    void setValue(double r, double g, double b);
    void setValueAtTime(double t, double r, double g, double b);

  private:
    friend class ParamSet;
    RGBParam(const ParamSet* set, const std::string& name, OfxParamHandle h)
        : ValueParam(set, name, eRGBParam, h) {}
};

class RGBAParam : public ValueParam {
  public:
    void getValue(double& r, double& g, double& b, double& a) const;
    OfxRGBAColourD getValue() const;
    void getValueAtTime(double t, double& r, double& g, double& b, double& a) const;
    OfxRGBAColourD getValueAtTime(double t) const;
    void setValue(double r, double g, double b, double a);
    void setValueAtTime(double t, double r, double g, double b, double a);

  private:
    friend class ParamSet;
    RGBAParam(const ParamSet* set, const std::string& name, OfxParamHandle h)
        : ValueParam(set, name, eRGBAParam, h) {}
};

class BooleanParam : public ValueParam {
  public:
    void getValue(bool& value) const;
    bool getValue() const;
    void getValueAtTime(double t, bool& value) const;
    bool getValueAtTime(double t) const;
    void setValue(bool value);
    void setValueAtTime(double t, bool value);

  private:
    friend class ParamSet;
    BooleanParam(const ParamSet* set, const std::string& name, OfxParamHandle h)
        : ValueParam(set, name, eBooleanParam, h) {}
};

class ChoiceParam : public ValueParam {
  public:
    void getValue(int& index) const;
    int getValue() const;
    void getValueAtTime(double t, int& index) const;
    int getValueAtTime(double t) const;
    void setValue(int index);
    void setValueAtTime(double t, int index);
    int getNOptions() const;
    /** Appends an option at run time (a host may refuse: Exception::Suite). */
    void appendOption(const std::string& option, const std::string& label = "");
    void resetOptions();
    /** Text of option ix, empty when there is none. */
    void getOption(int ix, std::string& option) const;

  private:
    friend class ParamSet;
    ChoiceParam(const ParamSet* set, const std::string& name, OfxParamHandle h)
        : ValueParam(set, name, eChoiceParam, h) {}
};

class StringParam : public ValueParam {
  public:
    void getValue(std::string& value) const;
    std::string getValue() const;
    void getValueAtTime(double t, std::string& value) const;
    std::string getValueAtTime(double t) const;
    void setValue(const std::string& value);
    void setValueAtTime(double t, const std::string& value);

  private:
    friend class ParamSet;
    StringParam(const ParamSet* set, const std::string& name, OfxParamHandle h)
        : ValueParam(set, name, eStringParam, h) {}
};

class PushButtonParam : public Param {
  private:
    friend class ParamSet;
    PushButtonParam(const ParamSet* set, const std::string& name, OfxParamHandle h)
        : Param(set, name, ePushButtonParam, h) {}
};

class GroupParam : public Param {
  public:
    bool getIsOpen() const;

  private:
    friend class ParamSet;
    GroupParam(const ParamSet* set, const std::string& name, OfxParamHandle h)
        : Param(set, name, eGroupParam, h) {}
};

class PageParam : public Param {
  private:
    friend class ParamSet;
    PageParam(const ParamSet* set, const std::string& name, OfxParamHandle h)
        : Param(set, name, ePageParam, h) {}
};

/** Curves of a parametric parameter; throws Exception::HostInadequate on use
 *  when the host has no parametric suite. */
class ParametricParam : public ValueParam {
  public:
    int getNCurves() const;
    double getValue(int curveIndex, OfxTime time, double parametricPosition) const;
    int getNControlPoints(int curveIndex, OfxTime time) const;
    std::pair<double, double> getNthControlPoint(int curveIndex, OfxTime time, int nthCtl) const;
    void setNthControlPoint(int curveIndex, OfxTime time, int nthCtl, double key, double value,
                            bool addAnimationKey);
    void addControlPoint(int curveIndex, OfxTime time, double key, double value, bool addAnimationKey);
    void deleteControlPoint(int curveIndex, int nthCtl);
    void deleteControlPoint(int curveIndex);

  private:
    friend class ParamSet;
    ParametricParam(const ParamSet* set, const std::string& name, OfxParamHandle h)
        : ValueParam(set, name, eParametricParam, h) {}
};

/** The parameters of an effect instance. Fetches are cached by name; the
 *  cache is guarded by a mutex because render, interact and UI threads fetch
 *  at the same time. Fetching a missing name throws Exception::Suite (the
 *  host's kOfxStatErrUnknown); another kind throws Exception::TypeRequest. */
class ParamSet {
  public:
    explicit ParamSet(OfxParamSetHandle handle) : _paramSetHandle(handle) {}
    virtual ~ParamSet() = default;
    ParamSet(const ParamSet&) = delete;
    ParamSet& operator=(const ParamSet&) = delete;

    OfxParamSetHandle getParamSetHandle() const { return _paramSetHandle; }

    bool paramExists(const std::string& name) const;
    ParamTypeEnum getParamType(const std::string& name) const;

    StringParam* fetchStringParam(const std::string& name) const;
    IntParam* fetchIntParam(const std::string& name) const;
    DoubleParam* fetchDoubleParam(const std::string& name) const;
    Double2DParam* fetchDouble2DParam(const std::string& name) const;
    Double3DParam* fetchDouble3DParam(const std::string& name) const;
    RGBParam* fetchRGBParam(const std::string& name) const;
    RGBAParam* fetchRGBAParam(const std::string& name) const;
    BooleanParam* fetchBooleanParam(const std::string& name) const;
    ChoiceParam* fetchChoiceParam(const std::string& name) const;
    GroupParam* fetchGroupParam(const std::string& name) const;
    PageParam* fetchPageParam(const std::string& name) const;
    PushButtonParam* fetchPushButtonParam(const std::string& name) const;
    ParametricParam* fetchParametricParam(const std::string& name) const;

    /** Groups the following parameter changes into one undoable step named
     *  name, until endEditBlock. A host's refusal is ignored (the changes
     *  still apply, only the grouping is lost). */
    void beginEditBlock(const std::string& name);
    void endEditBlock();

  protected:
    OfxParamSetHandle _paramSetHandle;  // borrowed from the host

  private:
    template <class T>
    T* fetchParam(const std::string& name, ParamTypeEnum type) const;

    mutable std::mutex _mutex;  // guards _fetchedParams
    mutable std::map<std::string, std::unique_ptr<Param>> _fetchedParams;
};

}  // namespace OFX

#endif  // OFXS_PARAM_H
