#ifndef OFXS_PARAM_H
#define OFXS_PARAM_H

// Parameter descriptors (describe time) and parameter instances (instance time).

#include <string>

#include "ofxsCore.h"

namespace OFX {

class ParamDescriptor;
class PageParamDescriptor;
class GroupParamDescriptor;
class DoubleParamDescriptor;
class Double2DParamDescriptor;
class Double3DParamDescriptor;
class IntParamDescriptor;
class BooleanParamDescriptor;
class ChoiceParamDescriptor;
class RGBParamDescriptor;
class RGBAParamDescriptor;
class StringParamDescriptor;
class PushButtonParamDescriptor;
class ParametricParamDescriptor;

class Param;
class PageParam;
class GroupParam;
class DoubleParam;
class Double2DParam;
class Double3DParam;
class IntParam;
class BooleanParam;
class ChoiceParam;
class RGBParam;
class RGBAParam;
class StringParam;
class PushButtonParam;
class ParametricParam;

/** The parameters of an effect descriptor.  Holds the host's param-set handle (borrowed). */
class ParamSetDescriptor {
  public:
    explicit ParamSetDescriptor(OfxParamSetHandle handle) : _paramSetHandle(handle) {}
    virtual ~ParamSetDescriptor() = default;
    ParamSetDescriptor(const ParamSetDescriptor&) = delete;
    ParamSetDescriptor& operator=(const ParamSetDescriptor&) = delete;

    OfxParamSetHandle getParamSetHandle() const { return _paramSetHandle; }

  protected:
    OfxParamSetHandle _paramSetHandle;
};

/** The parameters of an effect instance.  Holds the host's param-set handle (borrowed). */
class ParamSet {
  public:
    explicit ParamSet(OfxParamSetHandle handle) : _paramSetHandle(handle) {}
    virtual ~ParamSet() = default;
    ParamSet(const ParamSet&) = delete;
    ParamSet& operator=(const ParamSet&) = delete;

    OfxParamSetHandle getParamSetHandle() const { return _paramSetHandle; }

  protected:
    OfxParamSetHandle _paramSetHandle;
};

}  // namespace OFX

#endif  // OFXS_PARAM_H
