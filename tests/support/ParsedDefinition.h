#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "definition/XMLEffectDefinition.h"

// Parses a definition text into a new definition; fails the test, naming the
// text, when it does not parse.
inline std::unique_ptr<XMLEffectDefinition> parseOrFail(const std::string& xml) {
    auto definition = std::make_unique<XMLEffectDefinition>();
    EXPECT_TRUE(definition->parseFromEmbeddedXML(xml.c_str())) << xml;
    return definition;
}
