// A plug-in whose getPluginIDs throws (a definition that fails to parse):
// the binary reports zero plug-ins, never crashes, and does not retry.
// A program of its own, since the plug-in list is filled once per process.

#include <gtest/gtest.h>

#include <stdexcept>

#include "ofxsImageEffect.h"

namespace {

int gCalls = 0;

class NeverUsedFactory : public OFX::PluginFactoryHelper<NeverUsedFactory> {
  public:
    NeverUsedFactory() : PluginFactoryHelper<NeverUsedFactory>("com.example.broken", 1, 0) {}
    void describe(OFX::ImageEffectDescriptor&) override {}
    void describeInContext(OFX::ImageEffectDescriptor&, OFX::ContextEnum) override {}
    OFX::ImageEffect* createInstance(OfxImageEffectHandle, OFX::ContextEnum) override { return nullptr; }
};

}  // namespace

void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids) {
    ++gCalls;
    static NeverUsedFactory factory;
    ids.push_back(&factory);  // appended before the failure: must not be listed
    throw std::runtime_error("Failed to parse embedded XML");
}

namespace {

TEST(PluginListFailure, ThrowingGetPluginIDsLeavesZeroPlugins) {
    EXPECT_EQ(OfxGetNumberOfPlugins(), 0);
    EXPECT_EQ(OfxGetPlugin(0), nullptr);
    EXPECT_EQ(OfxGetNumberOfPlugins(), 0);
    EXPECT_EQ(gCalls, 1);
}

}  // namespace
