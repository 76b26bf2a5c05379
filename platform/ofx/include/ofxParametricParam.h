/*
 * Adds a parameter type whose value is a set of curves, with calls to evaluate them and edit their
 * control points. Such a parameter is still an OfxParamHandle from the ordinary parameter suite;
 * curveIndex picks the curve, counting from 0 up to the parametric dimension. C needs stdbool.h
 * for the bool arguments.
 */
#ifndef OFX_PARAMETRIC_PARAM_H
#define OFX_PARAMETRIC_PARAM_H

#include "ofxParam.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define kOfxParametricParameterSuite "OfxParametricParameterSuite"

#define kOfxParamTypeParametric "OfxParamTypeParametric"

#define kOfxParamPropParametricDimension "OfxParamPropParametricDimension"
/* Three doubles per curve, laid end to end: with three curves there are nine, and curve 1 starts
   at index 3. */
#define kOfxParamPropParametricUIColour "OfxParamPropParametricUIColour"
#define kOfxParamPropParametricInteractBackground "OfxParamPropParametricInteractBackground"
#define kOfxParamPropParametricRange "OfxParamPropParametricRange"
#define kOfxParamHostPropSupportsParametricAnimation "OfxParamHostPropSupportsParametricAnimation"

/** Parametric parameter suite, version 1.  The member order is part of the ABI. */
typedef struct OfxParametricParameterSuiteV1 {
    OfxStatus (*parametricParamGetValue)(OfxParamHandle param, int curveIndex, OfxTime time,
                                         double parametricPosition, double* returnValue);
    OfxStatus (*parametricParamGetNControlPoints)(OfxParamHandle param, int curveIndex, double time,
                                                  int* returnValue);
    OfxStatus (*parametricParamGetNthControlPoint)(OfxParamHandle param, int curveIndex, double time,
                                                   int nthCtl, double* key, double* value);
    /* Points are ordered by key, so moving one past a neighbour can change its index; don't reuse
       nthCtl without looking it up again. */
    OfxStatus (*parametricParamSetNthControlPoint)(OfxParamHandle param, int curveIndex, double time,
                                                   int nthCtl, double key, double value,
                                                   bool addAnimationKey);
    OfxStatus (*parametricParamAddControlPoint)(OfxParamHandle param, int curveIndex, double time, double key,
                                                double value, bool addAnimationKey);
    OfxStatus (*parametricParamDeleteControlPoint)(OfxParamHandle param, int curveIndex, int nthCtl);
    /* Empties only the curve named by curveIndex, so clearing the parameter takes one call per
       curve. */
    OfxStatus (*parametricParamDeleteAllControlPoints)(OfxParamHandle param, int curveIndex);
} OfxParametricParameterSuiteV1;

#ifdef __cplusplus
}
#endif

#endif /* OFX_PARAMETRIC_PARAM_H */
