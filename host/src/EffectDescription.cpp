/*
 * Turns a described effect into readable text or into JSON. Both forms take the label, grouping
 * and supported contexts from the plug-in's descriptor, but clips, parameters and pages from the
 * node described for one context. They share one tree walk, so parameters come in the same order;
 * the text shows nesting by indentation, while the JSON list is flat and names each parent. How a
 * parameter's default and limits are written depends first on its type and then on its dimension.
 * Nothing is kept between calls.
 */
#include "ofxhost/EffectDescription.h"

#include <cfloat>
#include <climits>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ofxImageEffect.h"
#include "ofxParametricParam.h"
#include "ofxhost/EffectNode.h"
#include "ofxhost/EffectPlugin.h"

namespace ofxhost {

namespace {

// Integer limits count as unbounded just like double ones, so a range from INT_MIN to INT_MAX
// reads as -inf to inf. Other values keep six significant digits: 0.25 stays 0.25 and 1234567
// becomes 1.23457e+06.
std::string number(double v) {
    if (v >= DBL_MAX || v == double(INT_MAX)) return "inf";
    if (v <= -DBL_MAX || v == double(INT_MIN)) return "-inf";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

// The separator goes in front of an item once out holds text, so "a" and "b" give "a, b" and an
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : separator) + item;
    return out;
}

std::string vectorText(const std::vector<double>& values) {
    std::vector<std::string> items;
    for (double v : values) items.push_back(number(v));
    // One value is written bare and several in brackets, as in 0.5 or (0, 1); the size test also
    // guards items[0], and an empty list gives "()".
    return values.size() == 1 ? items[0] : "(" + joined(items, ", ") + ")";
}

std::vector<std::string> contextNames(const EffectNode& descriptor) {
    std::vector<std::string> out;
    for (const auto& c : descriptor.properties().getStrings(kOfxImageEffectPropSupportedContexts))
        out.push_back(shortContextName(c));
    return out;
}

// Parameters that are not pages, children after their group, in definition order.
void walkTree(const EffectNode& node, const std::function<void(Param&, int)>& visit) {
    const std::vector<Param*> params = node.params().params();
    // A name that belongs to no parameter, or to one that is not a group, cannot hold children;
    // walkTree then lists the parameter at the top level instead of dropping it.
    auto isGroup = [&](const std::string& name) {
        Param* p = node.params().find(name);
        return p && p->type() == kOfxParamTypeGroup;
    };
    // Each call scans the full list for parameters whose effective parent is the given one and
    // descends into a group right after visiting it. That puts children directly behind their
    // group while siblings keep definition order. It is a std::function because the lambda has to
    // call itself.
    std::function<void(const std::string&, int)> children = [&](const std::string& parent, int depth) {
        for (Param* p : params) {
            if (p->type() == kOfxParamTypePage) continue;
            std::string own = p->properties().getString(kOfxParamPropParent);
            if (!own.empty() && !isGroup(own)) own.clear();  // an unknown parent counts as top level
            if (own != parent) continue;
            visit(*p, depth);
            // The depth limit bounds the recursion: a group at depth 32 is still visited, but its
            // children are not.
            if (p->type() == kOfxParamTypeGroup && depth < 32) children(p->name(), depth + 1);
        }
    };
    children("", 0);
}

// Booleans and choices are tested before the dimension, because they need words or labels where
// the numeric branch would print a bare number. Dimension 0 means text and a positive one that
// many numbers; a negative one has no default to print, and the parametric type then shows its
// curve count.
std::string paramLine(Param& p) {
    const PropertySet& props = p.properties();
    std::ostringstream line;
    line << kindOf(p.type()) << " " << p.name() << " \"" << props.getString(kOfxPropLabel) << "\"";
    const int n = p.dimension();
    if (p.type() == kOfxParamTypeBoolean) {
        line << " default=" << (props.getInt(kOfxParamPropDefault) ? "true" : "false");
    } else if (p.type() == kOfxParamTypeChoice) {
        const auto options = props.getStrings(kOfxParamPropChoiceOption);
        const int d = props.getInt(kOfxParamPropDefault);
        line << " default=" << d;
        // The index comes from the plug-in and may lie outside the list, so the label is added
        // only if it exists. With options Low and High and default 1 the line reads "default=1
        // (High) options=[Low | High]".
        if (d >= 0 && d < static_cast<int>(options.size())) line << " (" << options[d] << ")";
        line << " options=[" << joined(options, " | ") << "]";
    } else if (n == 0) {
        line << " default=\"" << props.getString(kOfxParamPropDefault) << "\"";
    } else if (n > 0) {
        line << " default=" << vectorText(props.getDoubles(kOfxParamPropDefault));
        // The minimum being present decides for both ends of the range; limits 0 and 1 print as
        // range=[0, 1]. The display range below works the same way.
        if (props.has(kOfxParamPropMin))
            line << " range=[" << vectorText(props.getDoubles(kOfxParamPropMin)) << ", "
                 << vectorText(props.getDoubles(kOfxParamPropMax)) << "]";
        if (props.has(kOfxParamPropDisplayMin))
            line << " display=[" << vectorText(props.getDoubles(kOfxParamPropDisplayMin)) << ", "
                 << vectorText(props.getDoubles(kOfxParamPropDisplayMax)) << "]";
    } else if (p.type() == kOfxParamTypeParametric) {
        line << " curves=" << props.getInt(kOfxParamPropParametricDimension, 0, 1);
    }
    if (props.getInt(kOfxParamPropSecret)) line << " secret";
    if (!props.getInt(kOfxParamPropEnabled, 0, 1)) line << " disabled";
    return line.str();
}

// A single value becomes a plain number and anything else an array: {0.5} gives 0.5, {0, 1} gives
// [0, 1], and no values give [].
nlohmann::json numbers(const std::vector<double>& values) {
    if (values.size() == 1) return values[0];
    return values;
}

// Follows the same branches as paramLine, so a new kind of parameter has to be added to both. The
// parent is written as the plug-in set it, even where walkTree treats an unknown parent as top
// level.
nlohmann::json paramJson(Param& p) {
    const PropertySet& props = p.properties();
    nlohmann::json j;
    j["name"] = p.name();
    j["kind"] = kindOf(p.type());
    j["label"] = props.getString(kOfxPropLabel);
    j["hint"] = props.getString(kOfxParamPropHint);
    j["parent"] = props.getString(kOfxParamPropParent);
    j["secret"] = props.getInt(kOfxParamPropSecret) != 0;
    j["enabled"] = props.getInt(kOfxParamPropEnabled, 0, 1) != 0;
    const int n = p.dimension();
    if (p.type() == kOfxParamTypeBoolean) {
        j["default"] = props.getInt(kOfxParamPropDefault) != 0;
    } else if (p.type() == kOfxParamTypeChoice) {
        j["default"] = props.getInt(kOfxParamPropDefault);
        j["options"] = props.getStrings(kOfxParamPropChoiceOption);
    } else if (n == 0) {
        j["default"] = props.getString(kOfxParamPropDefault);
    } else if (n > 0) {
        j["default"] = numbers(props.getDoubles(kOfxParamPropDefault));
        // The four limits are tested one by one, so a parameter with just a minimum gets "min" and
        // no "max" key.
        for (const char* key :
             {kOfxParamPropMin, kOfxParamPropMax, kOfxParamPropDisplayMin, kOfxParamPropDisplayMax}) {
            if (!props.has(key)) continue;
            std::vector<double> values = props.getDoubles(key);
            nlohmann::json out = nlohmann::json::array();
            // JSON has no infinity, so limits at or beyond DBL_MAX become the strings "inf" and
            // "-inf". Unlike in number(), integer limits such as INT_MAX stay numbers here.
            for (double v : values)
                out.push_back(v >= DBL_MAX    ? nlohmann::json("inf")
                              : v <= -DBL_MAX ? nlohmann::json("-inf")
                                              : nlohmann::json(v));
            // Comparing with a std::string compares the characters; two const char pointers would
            // compare addresses.
            const std::string name = key == std::string(kOfxParamPropMin)          ? "min"
                                     : key == std::string(kOfxParamPropMax)        ? "max"
                                     : key == std::string(kOfxParamPropDisplayMin) ? "displayMin"
                                                                                   : "displayMax";
            j[name] = out.size() == 1 ? out[0] : out;
        }
    } else if (p.type() == kOfxParamTypeParametric) {
        j["curves"] = props.getInt(kOfxParamPropParametricDimension, 0, 1);
    }
    return j;
}

}  // namespace

// Removes the common prefix, if there is one, and lowers the case: "OfxParamTypeDouble2D" becomes
// "double2d". A type without the prefix is kept whole, in lower case.
std::string kindOf(const std::string& type) {
    const std::string prefix = "OfxParamType";
    std::string kind = type.compare(0, prefix.size(), prefix) == 0 ? type.substr(prefix.size()) : type;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 127 can have.
    for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return kind;
}

// Same scheme as kindOf, with the prefix of contexts: "OfxImageEffectContextFilter" becomes
// "filter".
std::string shortContextName(const std::string& context) {
    const std::string prefix = "OfxImageEffectContext";
    std::string name =
        context.compare(0, prefix.size(), prefix) == 0 ? context.substr(prefix.size()) : context;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

std::string describeAsText(const EffectPlugin& plugin, const EffectNode& descriptor,
                           const EffectNode& context, const std::string& contextName) {
    const OfxPlugin* ofx = plugin.ofxPlugin();
    std::ostringstream out;
    out << descriptor.properties().getString(kOfxPropLabel) << " (" << plugin.identifier() << " "
        << ofx->pluginVersionMajor << "." << ofx->pluginVersionMinor << ")\n";
    out << "  grouping: " << descriptor.properties().getString(kOfxImageEffectPluginPropGrouping) << "\n";
    out << "  contexts: " << joined(contextNames(descriptor), ", ") << "\n";
    out << "  context: " << shortContextName(contextName) << "\n";
    out << "Clips:\n";
    for (Clip* clip : context.clips()) {
        out << "  " << clip->name();
        if (clip->properties().getInt(kOfxImageClipPropOptional)) out << " optional";
        if (clip->properties().getInt(kOfxImageClipPropIsMask)) out << " mask";
        out << " [" << joined(clip->properties().getStrings(kOfxImageEffectPropSupportedComponents), ", ")
            << "]\n";
    }
    out << "Parameters:\n";
    walkTree(context,
             [&](Param& p, int depth) { out << std::string(2 + 2 * depth, ' ') << paramLine(p) << "\n"; });
    // The tree walk leaves pages out, so they are gathered here; collecting them first lets the
    // heading be dropped when there are none.
    std::vector<Param*> pages;
    for (Param* p : context.params().params())
        if (p->type() == kOfxParamTypePage) pages.push_back(p);
    if (!pages.empty()) {
        out << "Pages:\n";
        for (Param* page : pages)
            out << "  " << page->name() << " \"" << page->properties().getString(kOfxPropLabel)
                << "\": " << joined(page->properties().getStrings(kOfxParamPropPageChild), ", ") << "\n";
    }
    return out.str();
}

std::string describeAsJson(const EffectPlugin& plugin, const EffectNode& descriptor,
                           const EffectNode& context, const std::string& contextName) {
    const OfxPlugin* ofx = plugin.ofxPlugin();
    nlohmann::json j;
    j["identifier"] = plugin.identifier();
    j["version"] = std::to_string(ofx->pluginVersionMajor) + "." + std::to_string(ofx->pluginVersionMinor);
    j["label"] = descriptor.properties().getString(kOfxPropLabel);
    j["grouping"] = descriptor.properties().getString(kOfxImageEffectPluginPropGrouping);
    j["description"] = descriptor.properties().getString(kOfxPropPluginDescription);
    j["contexts"] = contextNames(descriptor);
    j["context"] = shortContextName(contextName);
    // Set to an array before the loop so that an effect without clips gives [] and not a missing
    // key; parameters and pages do the same.
    j["clips"] = nlohmann::json::array();
    for (Clip* clip : context.clips()) {
        const PropertySet& p = clip->properties();
        // Every inner pair starts with a string, so nlohmann builds an object from the list and
        // not an array of arrays.
        j["clips"].push_back({{"name", clip->name()},
                              {"optional", p.getInt(kOfxImageClipPropOptional) != 0},
                              {"mask", p.getInt(kOfxImageClipPropIsMask) != 0},
                              {"components", p.getStrings(kOfxImageEffectPropSupportedComponents)}});
    }
    j["parameters"] = nlohmann::json::array();
    walkTree(context, [&](Param& p, int) { j["parameters"].push_back(paramJson(p)); });
    j["pages"] = nlohmann::json::array();
    for (Param* p : context.params().params())
        if (p->type() == kOfxParamTypePage)
            j["pages"].push_back({{"name", p->name()},
                                  {"label", p->properties().getString(kOfxPropLabel)},
                                  {"children", p->properties().getStrings(kOfxParamPropPageChild)}});
    // Labels and options are the plug-in's bytes: invalid UTF-8 is written
    // replaced rather than failing the whole description.
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace ofxhost
