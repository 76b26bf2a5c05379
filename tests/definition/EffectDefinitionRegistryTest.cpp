/*
 * Checks that a registry of effect definitions stores, replaces, finds and clears entries by name,
 * and that it logs what it does. The registry is static and shared by the whole process, so the
 * fixture empties it before and after each test. The tests compare the captured log line by line,
 * so a lookup, a miss or the clearing in SetUp must not add a line.
 */
#include "definition/EffectDefinitionRegistry.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The registry logs through the global logger: capture it for the test.
class EffectDefinitionRegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Without a scratch path there is no log to compare, so the test stops here.
        ASSERT_FALSE(capture.scratch().path().empty());
        EffectDefinitionRegistry::clear();
    }
    void TearDown() override { EffectDefinitionRegistry::clear(); }

    LogCapture capture{"registry_test"};
    // Stand-ins for parsed definitions: the registry only stores the addresses.
    const XMLEffectDefinition* first = reinterpret_cast<const XMLEffectDefinition*>(&storage[0]);
    const XMLEffectDefinition* second = reinterpret_cast<const XMLEffectDefinition*>(&storage[1]);
    // `first` and `second` take addresses in here before it is initialised, which works as nothing
    // reads through them. Two elements give two distinct pointers, each aligned to 16.
    alignas(16) char storage[2][16] = {};
};

TEST_F(EffectDefinitionRegistryTest, RegistersLooksUpAndReplaces) {
    EXPECT_EQ(EffectDefinitionRegistry::getDefinition("Ash"), nullptr);
    EffectDefinitionRegistry::registerDefinition("Ash", first);
    EffectDefinitionRegistry::registerDefinition("Other", second);
    EXPECT_EQ(EffectDefinitionRegistry::getDefinition("Ash"), first);
    // Names are case-sensitive.
    EXPECT_EQ(EffectDefinitionRegistry::getDefinition("ash"), nullptr);

    // A replacement logs the same line as a first registration, hence 'Ash' twice below.
    EffectDefinitionRegistry::registerDefinition("Ash", second);
    EXPECT_EQ(EffectDefinitionRegistry::getDefinition("Ash"), second);
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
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
    // A null must not remove or overwrite the entry that is already there.
    EffectDefinitionRegistry::registerDefinition("Ash", nullptr);
    EXPECT_EQ(EffectDefinitionRegistry::getDefinition("Ash"), first);
    EffectDefinitionRegistry::registerDefinition("New", nullptr);
    EXPECT_EQ(EffectDefinitionRegistry::getDefinition("New"), nullptr);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "[DEBUG] EffectDefinitionRegistry registered definition for 'Ash'",
                  "[ERROR] EffectDefinitionRegistry::registerDefinition called with null definition for Ash",
                  "[ERROR] EffectDefinitionRegistry::registerDefinition called with null definition for New",
              }));
}

}  // namespace
