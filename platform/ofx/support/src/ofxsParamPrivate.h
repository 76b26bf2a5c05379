#ifndef OFXS_PARAM_PRIVATE_H
#define OFXS_PARAM_PRIVATE_H

// Helpers shared by the parameter descriptor and instance sources; not part
// of the support layer's interface.

#include <string>

#include "ofxParam.h"
#include "ofxParametricParam.h"
#include "ofxsCore.h"

namespace OFX {
namespace Private {

/** The host's parameter suite; throws Exception::HostInadequate without one. */
OfxParameterSuiteV1* requireParamSuite();
/** The host's parametric parameter suite; throws Exception::HostInadequate without one. */
OfxParametricParameterSuiteV1* requireParametricSuite();

/** Throws Exception::Suite for any status but kOfxStatOK. */
void checkStatus(OfxStatus status);

/** Appends a choice option to props and, for a non-empty label, a line
 *  "option: label" to the hint (after a blank line when the hint had text
 *  and this is the first option). Shared by descriptor and instance. */
void appendChoiceOption(PropertySet& props, const std::string& option, const std::string& label);

}  // namespace Private
}  // namespace OFX

#endif  // OFXS_PARAM_PRIVATE_H
