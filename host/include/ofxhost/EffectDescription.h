#pragma once
// A readable account of a described effect: its clips and its parameter tree
// (kinds, labels, defaults, ranges, options, groups and pages), as text or JSON.
#include <string>

namespace ofxhost {

class EffectNode;
class EffectPlugin;

// descriptor: the main descriptor; context: the descriptor of the described context.
std::string describeAsText(const EffectPlugin& plugin, const EffectNode& descriptor,
                           const EffectNode& context, const std::string& contextName);
std::string describeAsJson(const EffectPlugin& plugin, const EffectNode& descriptor,
                           const EffectNode& context, const std::string& contextName);
// "OfxParamTypeDouble2D" -> "double2d"
std::string kindOf(const std::string& paramType);
// "OfxImageEffectContextFilter" -> "filter"
std::string shortContextName(const std::string& context);

}  // namespace ofxhost
