/* Every OFX header must compile as plain C, since C hosts include them too;
 * the layouts must agree with what the C++ tests pin. */
#include "ofxCore.h"
#include "ofxDrawSuite.h"
#include "ofxGPURender.h"
#include "ofxImageEffect.h"
#include "ofxInteract.h"
#include "ofxKeySyms.h"
#include "ofxMemory.h"
#include "ofxMessage.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"
#include "ofxParametricParam.h"
#include "ofxPixels.h"
#include "ofxProgress.h"
#include "ofxProperty.h"
#include "ofxStatusNames.h"
#include "ofxTimeLine.h"

_Static_assert(sizeof(OfxPlugin) == 48, "OfxPlugin layout");
_Static_assert(offsetof(OfxPlugin, mainEntry) == 40, "OfxPlugin layout");
_Static_assert(sizeof(OfxHost) == 16, "OfxHost layout");
_Static_assert(sizeof(OfxRectD) == 32, "OfxRectD layout");
_Static_assert(sizeof(OfxDrawTextAlignment) == sizeof(int), "enum size");
_Static_assert(sizeof(OfxPropertySuiteV1) == 18 * sizeof(void*), "property suite size");
_Static_assert(sizeof(OfxImageEffectSuiteV1) == 13 * sizeof(void*), "image effect suite size");
_Static_assert(sizeof(OfxParameterSuiteV1) == 18 * sizeof(void*), "parameter suite size");
_Static_assert(sizeof(OfxParametricParameterSuiteV1) == 7 * sizeof(void*), "parametric suite size");
_Static_assert(sizeof(OfxDrawSuiteV1) == 6 * sizeof(void*), "draw suite size");
