#pragma once

#include "LogCapture.h"
#include "ParsedDefinition.h"
#include "definition/XMLEffectDefinition.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace parser_test {

// Root attributes and the one required section of a minimal valid definition.
inline constexpr const char* kRoot = R"(name="Test Effect" category="Tests")";
inline constexpr const char* kPipeline = "<pipeline/>";

// <effect kRoot>body</effect>; the body must bring its own pipeline.
inline std::string effectXml(const std::string& body, const std::string& rootAttributes = kRoot) {
    return "<effect " + rootAttributes + ">" + body + "</effect>";
}

// A definition with the given sections and an empty pipeline.
inline std::string withPipeline(const std::string& sections) {
    return effectXml(sections + kPipeline);
}

// Shared with the other test folders; plug-in tests call it as parser_test::parseOrFail.
using ::parseOrFail;

// Sends the process log at DEBUG level into a private folder for the
// lifetime of the fixture, so a test can read what the parser logged.
class ParserLogTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(capture.scratch().path().empty()); }

    // Everything logged since the previous call.
    std::string newLogText() { return capture.next(); }

    // Parses a definition that must fail and returns the reason that
    // parseFromEmbeddedXML logged ("" when no such line was written).
    std::string parseError(const std::string& xml) {
        newLogText();
        XMLEffectDefinition definition;
        EXPECT_FALSE(definition.parseFromEmbeddedXML(xml.c_str())) << xml;
        const std::string log = newLogText();
        const std::string prefix = "[ERROR] Failed to parse embedded XML: ";
        const std::string::size_type at = log.rfind(prefix);
        if (at == std::string::npos) return std::string();
        const std::string::size_type end = log.find('\n', at);
        return log.substr(at + prefix.size(), end - at - prefix.size());
    }

    // A private folder that lives as long as the test.
    const TempFolder& scratchFolder() const { return capture.scratch(); }

    bool logged(const std::string& log, const std::string& line) {
        return log.find(line + "\n") != std::string::npos;
    }

  private:
    LogCapture capture{"parser_test"};
};

}  // namespace parser_test
