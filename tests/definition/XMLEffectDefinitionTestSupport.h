#pragma once

#include "definition/Logger.h"
#include "definition/XMLEffectDefinition.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>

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

// Parses text into a new definition; fails the test when it does not parse.
inline std::unique_ptr<XMLEffectDefinition> parseOrFail(const std::string& xml) {
    auto definition = std::make_unique<XMLEffectDefinition>();
    EXPECT_TRUE(definition->parseFromEmbeddedXML(xml.c_str())) << xml;
    return definition;
}

// Sends the process log at DEBUG level into a private folder for the
// lifetime of the fixture, so a test can read what the parser logged.
class LogCapture : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "va_parser_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern + "/";
        Logger* log = Logger::getInstance();
        log->setLogDirectory(folder);
        log->setEffectName("parser_test");
        log->setDebugLevel(LOG_DEBUG);
        logPath = folder + "parser_test_plugin_log.txt";
    }
    void TearDown() override {
        Logger* log = Logger::getInstance();
        log->setDebugLevel(LOG_ERROR);
        log->setLogDirectory("/tmp/");
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Everything logged since the previous call.
    std::string newLogText() {
        Logger::getInstance()->flush();
        std::ifstream in(logPath, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        const std::string fresh = all.size() > consumed ? all.substr(consumed) : std::string();
        consumed = all.size();
        return fresh;
    }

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

    // A private folder (ending in '/') that lives as long as the test.
    const std::string& scratchFolder() const { return folder; }

    bool logged(const std::string& log, const std::string& line) {
        return log.find(line + "\n") != std::string::npos;
    }

  private:
    std::string folder;
    std::string logPath;
    std::string::size_type consumed = 0;
};

}  // namespace parser_test
