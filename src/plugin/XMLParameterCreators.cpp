// The per-type parameter creators of XMLParameterManager and the rules they
// share (digits, integer truncation, colour and vector defaults, curves).

#include <climits>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/NumberText.h"
#include "plugin/CheckedDefine.h"
#include "plugin/XMLParameterManager.h"

namespace {

using ParameterDef = XMLEffectDefinition::ParameterDef;
using ComponentDef = XMLEffectDefinition::ParameterComponentDef;

// Decimal digits shown for a slider step: ceil(-log10(increment)), at least 1.
// Only meaningful for increment > 0. Computed in double so that an infinite
// or tiny increment cannot overflow the conversion to int.
int digitsForIncrement(double increment) {
    // A step of 0.05 has -log10 of about 1.3, which rounds up to 2 digits; 0.25 gives about 0.6
    // and so 1 digit.
    const double digits = std::ceil(-std::log10(increment));
    // Steps of 1 or more give zero or a negative count and end here with 1 digit. Writing the test
    // as a negation also catches NaN, which would pass a plain "digits <= 0.0" check.
    if (!(digits > 0.0)) return 1;
    // Compared as double before the cast, because converting a value that does not fit in an int
    // is undefined. A zero step would give infinity here, but the creators test for a positive
    // step first.
    if (digits >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(digits);
}

// Truncation toward zero as the definition's integer values are read. A value
// outside the int range (or NaN) would make the plain conversion undefined,
// so it is clamped to the nearest int limit (NaN reads 0).
int truncateToInt(double value) {
    // NaN has to be tested first: it fails both comparisons below and would otherwise reach the
    // cast.
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    // Drops the fraction without rounding: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<int>(value);
}

// Every creator labels its parameter with the definition's label three times.
void setLabels(OFX::ParamDescriptor& param, const std::string& label) {
    // The three arguments are OpenFX's short, long and extra-long labels, from which a host picks
    // by available space.
    param.setLabels(label, label, label);
}

// Channels of the colour rule: the comma-separated stringDefault (when it has
// more than two pieces), then the components named after a channel, later
// ones winning. channelNames lists the channel names in order ("rgb" or
// "rgba"); channels holds their starting values.
void applyColourDefaults(const ParameterDef& param, const std::string& channelNames,
                         std::vector<double>& channels) {
    if (!param.stringDefault.empty()) {
        std::vector<double> pieces;
        std::istringstream text(param.stringDefault);
        std::string piece;
        // A piece that cannot be read still takes its place as 0.0, so the ones after it keep
        // their channels. A trailing comma adds no piece, as getline finds nothing after it.
        while (std::getline(text, piece, ',')) {
            try {
                pieces.push_back(stodClassic(piece));
            } catch (const std::exception&) {
                pieces.push_back(0.0);  // no leading number, or out of range
            }
        }
        // "1,0.5,0.25" sets three channels, while "1,0.5" has two pieces and is ignored as a
        // whole, leaving the starting values.
        if (pieces.size() > 2) {
            for (std::size_t i = 0; i < 3; ++i) channels[i] = pieces[i];
            // Alpha needs both a fourth channel and a fourth piece. "1,0,0" on an RGBA parameter
            // therefore keeps the starting alpha, and a fourth piece on an RGB parameter is
            // dropped.
            if (channels.size() > 3 && pieces.size() > 3) channels[3] = pieces[3];
        }
    }
    // Runs after the string, so a component overrides the same channel given there. The match is
    // exact and case-sensitive: "r" counts, "R" and "red" do not, and "a" is ignored when
    // channelNames is "rgb".
    for (const ComponentDef& component : param.components) {
        if (component.name.size() != 1) continue;
        const std::string::size_type channel = channelNames.find(component.name[0]);
        if (channel != std::string::npos) channels[channel] = component.defaultValue;
    }
}

// Returns one entry per letter of axisNames, in that order, so "xy" puts x at index 0 and y at
// index 1. The vector creators index the result without checking its size and depend on this.
std::vector<XMLEffectDefinition::AxisValues> vectorComponents(const ParameterDef& param,
                                                              const std::string& axisNames) {
    std::vector<XMLEffectDefinition::AxisValues> axes;
    for (const char axis : axisNames) axes.push_back(XMLEffectDefinition::axisValues(param, axis));
    return axes;
}

struct CurvePoint {
    double x;
    double y;
};

// Control points for a named default shape, in rising x from (0, 0) to (1, 1). An unknown or
// missing name falls through to the same straight line as "linear", so the parameter always gets
// at least two points.
std::vector<CurvePoint> curvePoints(const std::string& shape) {
    if (shape == "linear") return {{0.0, 0.0}, {1.0, 1.0}};
    // The middle point lies below the diagonal, 0.25 at x = 0.5, for a slow start; ease_out
    // mirrors it with 0.75.
    if (shape == "ease_in") return {{0.0, 0.0}, {0.5, 0.25}, {1.0, 1.0}};
    if (shape == "ease_out") return {{0.0, 0.0}, {0.5, 0.75}, {1.0, 1.0}};
    if (shape == "ease_in_out") return {{0.0, 0.0}, {0.25, 0.1}, {0.5, 0.5}, {0.75, 0.9}, {1.0, 1.0}};
    return {{0.0, 0.0}, {1.0, 1.0}};
}

}  // namespace

// Works like the other creators: define the parameter under its definition name, pass it through
// CheckedDefine::require, then set labels, hint and values. The pointer is dereferenced straight
// after require, so that call must not be dropped.
OFX::DoubleParamDescriptor* XMLParameterManager::createDoubleParam(const ParameterDef& param,
                                                                   OFX::ImageEffectDescriptor& desc) {
    OFX::DoubleParamDescriptor* p =
        CheckedDefine::require(desc.defineDoubleParam(param.name), "double parameter", param.name);
    setLabels(*p, param.label);
    // Sets the hint too, which is why there is no setHint call here.
    applyResolutionDependency(*p, param.resDependent, param.hint);
    p->setDefault(param.defaultValue);
    p->setRange(param.minValue, param.maxValue);
    p->setDisplayRange(param.displayMin, param.displayMax);
    p->setIncrement(param.increment);
    // The logarithm has no use for a zero or negative step; the digits then stay at their default.
    if (param.increment > 0.0) p->setDigits(digitsForIncrement(param.increment));
    return p;
}

// The definition holds its numbers as doubles, so each one goes through truncateToInt: a default
// of 2.7 becomes 2, and a maximum of 1e12 becomes INT_MAX.
OFX::IntParamDescriptor* XMLParameterManager::createIntParam(const ParameterDef& param,
                                                             OFX::ImageEffectDescriptor& desc) {
    OFX::IntParamDescriptor* p =
        CheckedDefine::require(desc.defineIntParam(param.name), "integer parameter", param.name);
    setLabels(*p, param.label);
    applyResolutionDependency(*p, param.resDependent, param.hint);
    p->setDefault(truncateToInt(param.defaultValue));
    p->setRange(truncateToInt(param.minValue), truncateToInt(param.maxValue));
    p->setDisplayRange(truncateToInt(param.displayMin), truncateToInt(param.displayMax));
    return p;
}

OFX::BooleanParamDescriptor* XMLParameterManager::createBooleanParam(const ParameterDef& param,
                                                                     OFX::ImageEffectDescriptor& desc) {
    OFX::BooleanParamDescriptor* p =
        CheckedDefine::require(desc.defineBooleanParam(param.name), "boolean parameter", param.name);
    setLabels(*p, param.label);
    p->setHint(param.hint);
    // Booleans have their own field in the definition; defaultValue is not read here.
    p->setDefault(param.boolDefault);
    return p;
}

OFX::ChoiceParamDescriptor* XMLParameterManager::createChoiceParam(const ParameterDef& param,
                                                                   OFX::ImageEffectDescriptor& desc) {
    OFX::ChoiceParamDescriptor* p =
        CheckedDefine::require(desc.defineChoiceParam(param.name), "choice parameter", param.name);
    setLabels(*p, param.label);
    // The hint first: appending an option with a label extends the hint.
    p->setHint(param.hint);
    // Options are identified by position; their values never reach the host.
    for (const XMLEffectDefinition::ParameterOptionDef& option : param.options)
        p->appendOption(option.label, option.label);
    // The default is an option's position counted from 0, so 1.0 selects the second option.
    // Reordering the options in a definition changes what it means.
    p->setDefault(truncateToInt(param.defaultValue));
    return p;
}

OFX::RGBParamDescriptor* XMLParameterManager::createColorParam(const ParameterDef& param,
                                                               OFX::ImageEffectDescriptor& desc) {
    OFX::RGBParamDescriptor* p =
        CheckedDefine::require(desc.defineRGBParam(param.name), "colour parameter", param.name);
    setLabels(*p, param.label);
    p->setHint(param.hint);
    // Starts from black, which remains when neither the string nor a component supplies a channel.
    std::vector<double> rgb = {0.0, 0.0, 0.0};
    applyColourDefaults(param, "rgb", rgb);
    p->setDefault(rgb[0], rgb[1], rgb[2]);
    return p;
}

OFX::RGBAParamDescriptor* XMLParameterManager::createColorRGBAParam(const ParameterDef& param,
                                                                    OFX::ImageEffectDescriptor& desc) {
    OFX::RGBAParamDescriptor* p =
        CheckedDefine::require(desc.defineRGBAParam(param.name), "RGBA colour parameter", param.name);
    setLabels(*p, param.label);
    p->setHint(param.hint);
    // Alpha starts at 1.0, so a colour given without alpha comes out opaque instead of invisible.
    std::vector<double> rgba = {0.0, 0.0, 0.0, 1.0};
    applyColourDefaults(param, "rgba", rgba);
    p->setDefault(rgba[0], rgba[1], rgba[2], rgba[3]);
    return p;
}

OFX::Double2DParamDescriptor* XMLParameterManager::createVec2Param(const ParameterDef& param,
                                                                   OFX::ImageEffectDescriptor& desc) {
    OFX::Double2DParamDescriptor* p =
        CheckedDefine::require(desc.defineDouble2DParam(param.name), "2D parameter", param.name);
    setLabels(*p, param.label);
    applyResolutionDependency(*p, param.resDependent, param.hint);
    // Marks the pair as plain numbers, so the host does not treat them as a position or size in
    // the image.
    p->setDoubleType(OFX::eDoubleTypePlain);
    const std::vector<XMLEffectDefinition::AxisValues> xy = vectorComponents(param, "xy");
    p->setDefault(xy[0].defaultValue, xy[1].defaultValue);
    // The argument order is both minimums, then both maximums. The display range repeats these
    // limits; the parameter's own displayMin and displayMax are not used for vectors.
    p->setRange(xy[0].minValue, xy[1].minValue, xy[0].maxValue, xy[1].maxValue);
    p->setDisplayRange(xy[0].minValue, xy[1].minValue, xy[0].maxValue, xy[1].maxValue);
    // The test protects front(), which is undefined on an empty vector. Without components, step
    // and digits keep their defaults.
    if (!param.components.empty()) {
        // The first component's step, whatever its name, serves both axes.
        const double increment = param.components.front().increment;
        p->setIncrement(increment);
        if (increment > 0.0) p->setDigits(digitsForIncrement(increment));
    }
    return p;
}

// Follows createVec2Param with a third axis, but sets no double type, step or digits. The ranges
// list three minimums, then three maximums.
OFX::Double3DParamDescriptor* XMLParameterManager::createVec3Param(const ParameterDef& param,
                                                                   OFX::ImageEffectDescriptor& desc) {
    OFX::Double3DParamDescriptor* p =
        CheckedDefine::require(desc.defineDouble3DParam(param.name), "3D parameter", param.name);
    setLabels(*p, param.label);
    applyResolutionDependency(*p, param.resDependent, param.hint);
    const std::vector<XMLEffectDefinition::AxisValues> xyz = vectorComponents(param, "xyz");
    p->setDefault(xyz[0].defaultValue, xyz[1].defaultValue, xyz[2].defaultValue);
    p->setRange(xyz[0].minValue, xyz[1].minValue, xyz[2].minValue, xyz[0].maxValue, xyz[1].maxValue,
                xyz[2].maxValue);
    p->setDisplayRange(xyz[0].minValue, xyz[1].minValue, xyz[2].minValue, xyz[0].maxValue, xyz[1].maxValue,
                       xyz[2].maxValue);
    return p;
}

OFX::StringParamDescriptor* XMLParameterManager::createStringParam(const ParameterDef& param,
                                                                   OFX::ImageEffectDescriptor& desc) {
    OFX::StringParamDescriptor* p =
        CheckedDefine::require(desc.defineStringParam(param.name), "string parameter", param.name);
    setLabels(*p, param.label);
    p->setHint(param.hint);
    p->setDefault(param.stringDefault);
    return p;
}

OFX::StringParamDescriptor* XMLParameterManager::createFilePathParam(const ParameterDef& param,
                                                                     OFX::ImageEffectDescriptor& desc) {
    OFX::StringParamDescriptor* p =
        CheckedDefine::require(desc.defineStringParam(param.name), "file path parameter", param.name);
    setLabels(*p, param.label);
    p->setHint(param.hint);
    p->setDefault(param.stringDefault);
    p->setStringType(OFX::eStringTypeFilePath);
    // When set, the host's file chooser is to accept existing files only; when false, the user may
    // also name a new one.
    p->setFilePathExists(param.mustExist);
    return p;
}

// A button holds no value, so there is no default to set.
OFX::PushButtonParamDescriptor* XMLParameterManager::createPushButtonParam(const ParameterDef& param,
                                                                           OFX::ImageEffectDescriptor& desc) {
    OFX::PushButtonParamDescriptor* p =
        CheckedDefine::require(desc.definePushButtonParam(param.name), "push button", param.name);
    setLabels(*p, param.label);
    p->setHint(param.hint);
    return p;
}

OFX::ParametricParamDescriptor* XMLParameterManager::createCurveParam(const ParameterDef& param,
                                                                      OFX::ImageEffectDescriptor& desc) {
    OFX::ParametricParamDescriptor* p =
        CheckedDefine::require(desc.defineParametricParam(param.name), "curve parameter", param.name);
    setLabels(*p, param.label);
    p->setHint(param.hint);
    // One curve, addressed as index 0 below. Its x range of 0 to 1 matches the points from
    // curvePoints, so a new shape has to stay within it.
    p->setDimension(1);
    p->setRange(0.0, 1.0);
    for (const CurvePoint& point : curvePoints(param.defaultShape))
        p->addControlPoint(0, 0.0, point.x, point.y, false);
    return p;
}

// Changes the hint text and nothing else; no value is scaled here. With "width", the hint "Blur
// radius" becomes "Blur radius (width-dependent)", and a value not listed leaves it as it was.
// Taking the base descriptor lets the double, integer, 2D and 3D creators share it.
void XMLParameterManager::applyResolutionDependency(OFX::ParamDescriptor& param,
                                                    const std::string& resDependent,
                                                    const std::string& hint) {
    std::string text = hint;
    if (resDependent == "width")
        text += " (width-dependent)";
    else if (resDependent == "height")
        text += " (height-dependent)";
    else if (resDependent == "xy")
        text += " (dimension-dependent)";
    param.setHint(text);
}
