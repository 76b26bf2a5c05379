#pragma once

// Private to the XMLEffectDefinition sources: the document holder and the
// attribute readers that every section parser shares.

#include "common/NumberText.h"
#include "definition/XMLEffectDefinition.h"

#include <pugixml.hpp>

struct XMLEffectDefinition::Impl {
    pugi::xml_document document;
};

namespace xml_reading {

// A real attribute read like strtod in the "C" locale: absent gives
// defaultValue, present text that is no number (the empty text included)
// gives 0. pugixml's as_double follows the process locale, so it is not used.
inline double realAttribute(const pugi::xml_node& node, const char* attributeName, double defaultValue) {
    const pugi::xml_attribute attribute = node.attribute(attributeName);
    if (!attribute) return defaultValue;
    return parseDoubleLenient(attribute.value());
}

inline float floatAttribute(const pugi::xml_node& node, const char* attributeName, float defaultValue) {
    const pugi::xml_attribute attribute = node.attribute(attributeName);
    if (!attribute) return defaultValue;
    return static_cast<float>(parseDoubleLenient(attribute.value()));
}

inline std::string stringAttribute(const pugi::xml_node& node, const char* attributeName,
                                   const char* defaultValue = "") {
    return node.attribute(attributeName).as_string(defaultValue);
}

}  // namespace xml_reading
