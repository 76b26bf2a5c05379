#pragma once

// Drives effect instances in-process through the headless host. Two ways in:
//  - the shipped effect through the host's own create-instance action (the
//    factory, its describe and the instance as a real host makes them);
//  - any definition text through a descriptor that the test builds by hand
//    (its clips and host parameters exactly as the case needs, missing or of
//    another kind), with the instance constructed on the host's instance
//    handle and handed to the support library as the host's instance data.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "LogCapture.h"
#include "TestFiles.h"
#include "common/Logger.h"
#include "effect/GenericEffect.h"
#include "ofxCore.h"
#include "ofxImageEffect.h"
#include "ofxParam.h"
#include "ofxhost/EffectInstance.h"
#include "ofxhost/EffectNode.h"
#include "ofxhost/EffectPlugin.h"
#include "ofxhost/Host.h"
#include "ofxhost/Param.h"
#include "plugin/GenericPlugin.h"
#include "plugin/ProductSettings.h"
#include "presets/PresetManager.h"

#ifdef VA_HAVE_CUDACPU_TESTING
#include "cudacpu_testing.h"
#endif

namespace instancetest {

// Host names of the five host profiles (the last one is not a known host).
inline const std::vector<std::string>& hostProfiles() {
    static const std::vector<std::string> names = {"DaVinciResolve", "com.autodesk.flame",
                                                   "uk.co.thefoundry.nuke", "com.blackmagicdesign.Fusion",
                                                   "org.example.unknown"};
    return names;
}

// The log file that the plug-in hook opens in the process's log folder.
inline std::string logPath() {
    return processLogFolder() + "velkon_ash_plugin_log.txt";
}

// The plug-in as a host lists it; the first call creates the factory.
inline OfxPlugin* listedPlugin() {
    static OfxPlugin* plugin = [] {
        Logger::getInstance()->setLogDirectory(processLogFolder());
        OfxPlugin* listed = OfxGetPlugin(0);
        // Referenced so that the plug-in hook is linked into the test program.
        (void)GenericPlugin::factory();
        return listed;
    }();
    return plugin;
}

// A definition text with the given inputs, parameters and further sections,
// logging at DEBUG so that tests read every line. context: "filter" or
// "transition".
inline std::string definitionText(const std::string& inputs, const std::string& parameters,
                                  const std::string& extra = "", const std::string& context = "filter",
                                  const std::string& rootAttributes = "") {
    return "<effect name=\"Test Effect\" category=\"Tests\" version=\"1.0\" debug_level=\"debug\" " +
           rootAttributes + "><context>" + context + "</context><inputs>" + inputs + "</inputs><parameters>" +
           parameters + "</parameters>" + extra +
           "<pipeline><process name=\"main\"><cuda file=\"scopex.cu\"/></process></pipeline></effect>";
}

// One host parameter of a hand-built descriptor: an OFX type and a name.
struct HostParam {
    std::string type;
    std::string name;
};

// A host posing as hostName with the plug-in loaded, preset folders in a
// scratch folder, and a reader of the log lines written since the last read.
class InstanceTest : public ::testing::Test {
  protected:
    void SetUp() override { startHost("org.example.tests"); }

    void TearDown() override {
        destroyEffect();
        stopHost();
        PresetManager::setRootsForTesting(PresetManager::Roots());
    }

    void startHost(const std::string& hostName, ofxhost::HostConfig config = {}) {
        stopHost();
        const ofxhost::HostConfig named = ofxhost::HostConfig::forHost(hostName);
        config.name = named.name;
        config.label = named.label;
        PresetManager::Roots roots;
        roots.userRoot = presets.file("user");
        roots.factoryRoot = presets.file("factory");
        PresetManager::setRootsForTesting(roots);
        host = std::make_unique<ofxhost::Host>(config);
        plugin = std::make_unique<ofxhost::EffectPlugin>(*host, listedPlugin());
        // A LogCapture of an earlier test in this program leaves the logger
        // closed; the reader follows the process's own log file.
        Logger::getInstance()->setLogDirectory(processLogFolder());
        Logger::getInstance()->setEffectName(ProductSettings::kProductIdentifier);
        ASSERT_EQ(plugin->load(), kOfxStatOK);
        newLog();
    }

    void stopHost() {
        destroyEffect();
        instance.reset();
        descriptor.reset();
        plugin.reset();
        host.reset();
    }

    // Builds a descriptor with exactly these clips and host parameters, an
    // instance node in the OFX context (kOfxImageEffectContext...), and the
    // effect from the definition text on it. Throws what the constructor throws.
    GenericEffect& createEffect(const std::string& text, const std::string& context,
                                const std::vector<std::string>& clipNames,
                                const std::vector<HostParam>& hostParams) {
        destroyEffect();
        instance.reset();
        descriptor =
            std::make_unique<ofxhost::EffectNode>(*host, ofxhost::EffectNode::Kind::Descriptor, "test");
        for (const std::string& name : clipNames) descriptor->defineClip(name);
        for (const HostParam& param : hostParams) descriptor->params().define(param.type, param.name);
        instance = std::make_unique<ofxhost::EffectInstance>(*plugin, context, *descriptor);
        auto made = std::make_unique<GenericEffect>(instance->node().handle(),
                                                    ProductSettings::kDefinitionPath, text.c_str());
        instance->node().properties().setPointer(kOfxPropInstanceData,
                                                 static_cast<OFX::ImageEffect*>(made.get()));
        effect = made.release();
        return *effect;
    }

    // The destroy action on the hand-built instance: the support library deletes the effect.
    void destroyEffect() {
        if (!effect) return;
        effect = nullptr;
        EXPECT_EQ(plugin->callAction(kOfxActionDestroyInstance, instance->node().handle(), nullptr, nullptr),
                  kOfxStatOK);
    }

    ofxhost::Param& hostParam(const std::string& name) {
        ofxhost::Param* param = instance->param(name);
        if (!param) throw std::runtime_error("no host parameter " + name);
        return *param;
    }

    // Log lines written since the previous call.
    std::string newLog() { return logReader.next(); }

    static bool contains(const std::string& text, const std::string& piece) {
        return text.find(piece) != std::string::npos;
    }

    static int countOf(const std::string& text, const std::string& piece) {
        int count = 0;
        for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
            ++count;
        return count;
    }

    TempFolder presets;
    std::unique_ptr<ofxhost::Host> host;
    std::unique_ptr<ofxhost::EffectPlugin> plugin;
    std::unique_ptr<ofxhost::EffectNode> descriptor;
    std::unique_ptr<ofxhost::EffectInstance> instance;
    GenericEffect* effect = nullptr;  // owned by the support library once published
    LogReader logReader{logPath()};
};

// The same with the CPU device runtime in its deferred mode, which runs a
// stream's work only at its synchronisation and out of order with other
// streams, so that a missing synchronisation shows in the pixels. Injected
// failures are cleared at the end.
class DeferredInstanceTest : public InstanceTest {
  protected:
    void SetUp() override {
        InstanceTest::SetUp();
#ifdef VA_HAVE_CUDACPU_TESTING
        cudacpu::testing::setDeferred(true);
#endif
    }
    void TearDown() override {
        InstanceTest::TearDown();
#ifdef VA_HAVE_CUDACPU_TESTING
        cudacpu::testing::clearFailures();
        cudacpu::testing::setDeferred(false);
#endif
    }
};

}  // namespace instancetest
