#include "definition/EffectDefinitionRegistry.h"

#include "definition/Logger.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The registry logs through the global logger: point it at a private folder
// for the test, and turn its file off again afterwards.
class EffectDefinitionRegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        EffectDefinitionRegistry::clear();
        Logger* logger = Logger::getInstance();
        logger->setLogDirectory(folder.path());
        logger->setDebugLevel(LOG_DEBUG);
        logger->setEffectName("registry_test");
    }
    void TearDown() override {
        EffectDefinitionRegistry::clear();
        Logger* logger = Logger::getInstance();
        logger->setDebugLevel(LOG_ERROR);
        logger->setLogDirectory(folder.path() + "gone/");  // does not exist: the file is closed, none opens
        logger->setEffectName("registry_test");
        logger->setLogDirectory("/tmp/");
    }
    // The log's lines after the four header lines.
    std::vector<std::string> logLines() const {
        Logger::getInstance()->flush();
        std::vector<std::string> lines = splitLines(readFile(folder.path() + "registry_test_plugin_log.txt"));
        lines.erase(lines.begin(), lines.begin() + std::min<size_t>(4, lines.size()));
        return lines;
    }

    TempFolder folder;
    // Stand-ins for parsed definitions: the registry only stores the addresses.
    const XMLEffectDefinition* first = reinterpret_cast<const XMLEffectDefinition*>(&storage[0]);
    const XMLEffectDefinition* second = reinterpret_cast<const XMLEffectDefinition*>(&storage[1]);
    alignas(16) char storage[2][16] = {};
};

TEST_F(EffectDefinitionRegistryTest, RegistersLooksUpAndReplaces) {
    EXPECT_EQ(EffectDefinitionRegistry::getDefinition("Ash"), nullptr);
    EffectDefinitionRegistry::registerDefinition("Ash", first);
    EffectDefinitionRegistry::registerDefinition("Other", second);
    EXPECT_EQ(EffectDefinitionRegistry::getDefinition("Ash"), first);
    EXPECT_EQ(EffectDefinitionRegistry::getDefinition("ash"), nullptr);

    EffectDefinitionRegistry::registerDefinition("Ash", second);
    EXPECT_EQ(EffectDefinitionRegistry::getDefinition("Ash"), second);
    EXPECT_EQ(logLines(), (std::vector<std::string>{
                              "[DEBUG] EffectDefinitionRegistry registered definition for 'Ash'",
                              "[DEBUG] EffectDefinitionRegistry registered definition for 'Other'",
                              "[DEBUG] EffectDefinitionRegistry registered definition for 'Ash'",
                          }));

    EffectDefinitionRegistry::clear();
    EXPECT_EQ(EffectDefinitionRegistry::getDefinition("Ash"), nullptr);
    EXPECT_EQ(EffectDefinitionRegistry::getDefinition("Other"), nullptr);
}

TEST_F(EffectDefinitionRegistryTest, NullDefinitionIsLoggedAndNotStored) {
    EffectDefinitionRegistry::registerDefinition("Ash", first);
    EffectDefinitionRegistry::registerDefinition("Ash", nullptr);
    EXPECT_EQ(EffectDefinitionRegistry::getDefinition("Ash"), first);
    EffectDefinitionRegistry::registerDefinition("New", nullptr);
    EXPECT_EQ(EffectDefinitionRegistry::getDefinition("New"), nullptr);
    EXPECT_EQ(logLines(),
              (std::vector<std::string>{
                  "[DEBUG] EffectDefinitionRegistry registered definition for 'Ash'",
                  "[ERROR] EffectDefinitionRegistry::registerDefinition called with null definition for Ash",
                  "[ERROR] EffectDefinitionRegistry::registerDefinition called with null definition for New",
              }));
}

}  // namespace
