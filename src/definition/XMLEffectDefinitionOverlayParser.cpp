// The overlays section and the overlay colour rule.

#include "common/ColorNames.h"
#include "common/Logger.h"
#include "common/NumberText.h"
#include "definition/XMLEffectDefinition.h"
#include "definition/XMLEffectDefinitionImpl.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

using namespace xml_reading;

namespace {

// Ties an element name to its overlay type. parseOverlayDef keeps a pointer to the matching row,
// so a null pointer there means an unknown kind.
struct OverlayTypeName {
    const char* name;
    XMLEffectDefinition::OverlayType type;
};

// Names are compared with strcmp, so case counts: <Point> is unknown. A new kind needs a row here,
// and also a place in the child filter of parseOverlayDef if it may be nested.
const OverlayTypeName kOverlayTypes[] = {
    {"point", XMLEffectDefinition::OVERLAY_POINT},     {"radius", XMLEffectDefinition::OVERLAY_RADIUS},
    {"scale2d", XMLEffectDefinition::OVERLAY_SCALE2D}, {"vslider", XMLEffectDefinition::OVERLAY_VSLIDER},
    {"vector", XMLEffectDefinition::OVERLAY_VECTOR},   {"ellipse", XMLEffectDefinition::OVERLAY_ELLIPSE},
    {"line", XMLEffectDefinition::OVERLAY_LINE},       {"qualifier", XMLEffectDefinition::OVERLAY_QUALIFIER},
};

// "#rrggbb" or "#rgb"; a field that does not read, and every field of a
// text of another length, stays 255.
void readHexColor(const std::string& text, float rgb[3]) {
    // sscanf leaves the fields it does not reach untouched, so they keep this 255. "#ff00zz" gives
    // 255, 0 and 255.
    unsigned int value[3] = {255, 255, 255};
    if (text.size() == 7) {
        std::sscanf(text.c_str(), "#%02x%02x%02x", &value[0], &value[1], &value[2]);
    } else if (text.size() == 4) {
        unsigned int digit[3] = {255, 255, 255};
        const int read = std::sscanf(text.c_str(), "#%1x%1x%1x", &digit[0], &digit[1], &digit[2]);
        // Multiplying by 17 doubles the hex digit: 8 becomes 136, which is 0x88, and f becomes
        // 255. When sscanf reports end of input, read is negative and the loop does not run.
        for (int i = 0; i < read && i < 3; ++i) value[i] = digit[i] * 17;
    }
    for (int i = 0; i < 3; ++i) rgb[i] = static_cast<float>(value[i]) / 255.0f;
}

// "r,g,b" as three reals, read like scanf's "%f,%f,%f" but always with '.'
// as the decimal point: reading stops at the first piece that is no number or
// at a missing ','; components not read stay 1.
void readRealColor(const std::string& text, float rgb[3]) {
    // The index of the first character not yet consumed. For "1,0.5" it goes from 0 to 1, past the
    // comma to 2, then to 5, the end of the text, so blue stays 1.
    std::size_t position = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (position >= text.size() || text[position] != ',') return;
            ++position;
        }
        std::size_t length = 0;
        const float value = parseFloatLenient(text.c_str() + position, &length);
        if (length == 0) return;
        // Stored as read, with no clamping to the range 0 to 1.
        rgb[i] = value;
        position += length;
    }
}

}  // namespace

// Tells the three notations apart by their characters: a leading '#' means hex, even if commas
// follow; text without a comma is a colour name; the rest is read as reals. Text that cannot be
// read still gives a colour with isSet true and white in the unread components. Only empty text
// leaves isSet false.
XMLEffectDefinition::OverlayColorDef XMLEffectDefinition::parseOverlayColor(const std::string& text) {
    OverlayColorDef color;
    if (text.empty()) return color;
    color.isSet = true;

    float rgb[3] = {1.0f, 1.0f, 1.0f};
    if (text[0] == '#') {
        readHexColor(text, rgb);
    } else if (text.find(',') == std::string::npos) {
        const ColorName* found = findColorName(text);
        if (!found) {
            Logger::getInstance()->logMessage(LOG_INFO, "Unknown overlay color '%s', using white",
                                              text.c_str());
        } else {
            rgb[0] = found->r;
            rgb[1] = found->g;
            rgb[2] = found->b;
        }
    } else {
        readRealColor(text, rgb);
    }
    color.r = rgb[0];
    color.g = rgb[1];
    color.b = rgb[2];
    return color;
}

// Sets the coordinate system, then turns each child element into one overlay. An absent or unknown
// coordinates value falls back to uv.
void XMLEffectDefinition::parseOverlays(const pugi::xml_node& section) {
    Logger* log = Logger::getInstance();
    log->logMessage(LOG_INFO, "Parsing <overlays> section");
    const std::string coordinates = stringAttribute(section, "coordinates", "uv");
    if (coordinates == "centered") {
        overlayCoordSystem = COORD_CENTERED;
        log->logMessage(LOG_INFO, "Overlay coordinate system: centered (-0.5 to 0.5)");
    } else if (coordinates == "centered_aspect") {
        overlayCoordSystem = COORD_CENTERED_ASPECT;
        log->logMessage(LOG_INFO, "Overlay coordinate system: centered_aspect (aspect-corrected)");
    } else {
        overlayCoordSystem = COORD_UV;
        log->logMessage(LOG_INFO, "Overlay coordinate system: uv (0-1 range)");
    }

    for (const pugi::xml_node element : section.children()) {
        if (element.type() != pugi::node_element) continue;
        // The test after the call looks at this outer record alone, so an overlay with neither
        // param nor center is dropped together with its children, even if those are bound.
        OverlayDef overlay;
        parseOverlayDef(element, overlay);
        // Unknown kinds and overlays bound to no parameter are dropped here.
        if (!overlay.param.empty() || !overlay.center.empty()) overlays.push_back(std::move(overlay));
    }
    log->logMessage(LOG_INFO, "Parsed %zu overlays", overlays.size());
}

// Fills overlay from one element and calls itself for nested ones. For an unknown kind it returns
// with the record untouched, which is how parseOverlays recognises and drops it. The attributes
// are read alike for all kinds, whether or not a kind has a use for them.
void XMLEffectDefinition::parseOverlayDef(const pugi::xml_node& element, OverlayDef& overlay, int depth) {
    Logger* log = Logger::getInstance();
    const char* elementName = element.name();
    const OverlayTypeName* kind = nullptr;
    for (const OverlayTypeName& candidate : kOverlayTypes)
        if (std::strcmp(candidate.name, elementName) == 0) kind = &candidate;
    if (!kind) {
        log->logMessage(LOG_INFO, "Unknown overlay type '%s', skipping", elementName);
        return;
    }
    overlay.type = kind->type;
    overlay.param = stringAttribute(element, "param");
    // Without the attribute the style is "crosshair", whatever the kind; the record's own default
    // is empty.
    overlay.style = stringAttribute(element, "style", "crosshair");
    overlay.visibleWhen = stringAttribute(element, "visible_when");
    overlay.label = stringAttribute(element, "label");
    overlay.color = parseOverlayColor(stringAttribute(element, "color"));
    overlay.center = stringAttribute(element, "center");
    overlay.fixedX = floatAttribute(element, "fixed_x", 0.5f);
    overlay.direction = stringAttribute(element, "direction");
    overlay.magnitude = stringAttribute(element, "magnitude");
    overlay.fixedMagnitude = floatAttribute(element, "fixed_magnitude", 0.1f);
    overlay.angle = stringAttribute(element, "angle");

    for (const pugi::xml_node child : element.children()) {
        if (child.type() != pugi::node_element) continue;
        const std::string childName = child.name();
        // Other child elements are passed over without a log line, known kinds such as <point>
        // included.
        if (childName != "vector" && childName != "radius" && childName != "scale2d") continue;
        // Tested before the recursion, so the stack cannot grow past the limit. An overlay at
        // depth 7 may still hold a child, which then has depth 8; a child of that one throws and
        // reports 9 levels.
        if (depth >= kMaxOverlayNesting)
            throw std::runtime_error("Overlay <" + childName + "> nested too deeply (" +
                                     std::to_string(depth + 1) + " levels). Maximum is " +
                                     std::to_string(kMaxOverlayNesting));
        OverlayDef nested;
        parseOverlayDef(child, nested, depth + 1);
        // Nested records are kept even without param or center. Moving them avoids copying the
        // whole subtree again at each level.
        overlay.children.push_back(std::move(nested));
    }
    // Logged after the children, so nested overlays appear in the log before the one that holds
    // them.
    log->logMessage(LOG_INFO, "Parsed overlay: type=%s, param=%s, style=%s", elementName,
                    overlay.param.c_str(), overlay.style.c_str());
}
