#pragma once

// Drives the generic overlay interact in-process through the headless host,
// over a real effect instance. The fixture builds the instance by hand, with
// exactly the clips and host parameters a case needs, makes a GenericEffect
// from a test definition on it, registers the definition's overlays in the
// overlay registry under a name of the test's own, and publishes the generic
// interact as the instance's overlay entry, as describe does.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "HandBuiltInstance.h"
#include "LogCapture.h"
#include "common/FrameworkKeys.h"
#include "common/Logger.h"
#include "definition/XMLEffectDefinition.h"
#include "effect/GenericEffect.h"
#include "ofxImageEffect.h"
#include "ofxParam.h"
#include "ofxhost/EffectInstance.h"
#include "ofxhost/EffectNode.h"
#include "ofxhost/EffectPlugin.h"
#include "ofxhost/Host.h"
#include "ofxhost/HostImage.h"
#include "ofxhost/OverlayInteract.h"
#include "ofxhost/Param.h"
#include "ofxsInteract.h"
#include "overlays/GenericOverlayDescriptor.h"
#include "plugin/ProductSettings.h"

namespace interacttest {

using overlaytest::dataFile;
using overlaytest::HostParam;
using overlaytest::listedPlugin;

inline std::string logPath() {
    return processLogFolder() + "velkon_ash_plugin_log.txt";
}

// The tap tracks, the "show_overlays" toggle and four route slots' stem and
// source choices, all at 0 (the toggle on).
inline std::vector<HostParam> audioParams() {
    std::vector<HostParam> params;
    for (int n = 1; n <= 4; ++n) {
        params.push_back(
            {kOfxParamTypeDouble, FrameworkKeys::kAudioTapTrackPrefix + std::to_string(n), {0.0}});
        params.push_back(
            {kOfxParamTypeChoice, std::string(FrameworkKeys::kAudioStem) + "_" + std::to_string(n), {0.0}});
        params.push_back(
            {kOfxParamTypeChoice, std::string(FrameworkKeys::kAudioSource) + "_" + std::to_string(n), {0.0}});
    }
    params.push_back({kOfxParamTypeBoolean, FrameworkKeys::kShowOverlays, {1.0}});
    return params;
}

// The parameters of manager.xml's overlays: a small ring around the centre.
inline std::vector<HostParam> overlayParams() {
    return {{kOfxParamTypeDouble2D, "center", {0.5, 0.5}}, {kOfxParamTypeDouble, "radius", {0.03}}};
}

class GenericInteractTest : public ::testing::Test {
  protected:
    void TearDown() override { stop(); }

    // A host (config as given), an instance with a "Source" clip (connected to
    // a picture of width x height when both are positive) and the host
    // parameters, the GenericEffect of the definition file on it, the
    // definition's overlays registered as `registeredName` (nothing registered
    // when empty) and made the active effect, and the interact.
    void start(const std::string& definitionFile, const std::vector<HostParam>& params, int width, int height,
               const std::string& registeredName, ofxhost::HostConfig config = {}) {
        stop();
        host = std::make_unique<ofxhost::Host>(config);
        plugin = std::make_unique<ofxhost::EffectPlugin>(*host, listedPlugin());
        ASSERT_EQ(plugin->load(), kOfxStatOK);
        overlaytest::buildInstance(*host, *plugin, "overlay interact test", params, descriptor, instance);
        if (width > 0 && height > 0)
            instance->setInput(kOfxImageEffectSimpleSourceClipName,
                               std::make_shared<ofxhost::HostImage>(width, height));

        const std::string text = dataFile(definitionFile);
        auto made = std::make_unique<GenericEffect>(instance->node().handle(),
                                                    ProductSettings::kDefinitionPath, text.c_str());
        instance->node().properties().setPointer(kOfxPropInstanceData,
                                                 static_cast<OFX::ImageEffect*>(made.get()));
        effect = made.release();

        OFX::OverlayDefinitionRegistry& registry = OFX::OverlayDefinitionRegistry::getInstance();
        if (!registeredName.empty()) {
            XMLEffectDefinition definition;
            ASSERT_TRUE(definition.parseFromEmbeddedXML(text.c_str()));
            registry.registerOverlays(registeredName, definition.getOverlays(),
                                      definition.getOverlayCoordSystem());
        }
        registry.setActiveEffect(registeredName.empty() ? "Unregistered Effect" : registeredName);

        useInteract(&OFX::InteractMainEntry<OFX::GenericOverlayDescriptor>::overlayMain);
    }

    // Replaces the interact with one of the interact kind behind entry.
    void useInteract(OfxPluginEntryPoint* entry) {
        interact.reset();
        instance->node().properties().setPointer(kOfxImageEffectPluginPropOverlayInteractV1,
                                                 reinterpret_cast<void*>(entry));
        interact = std::make_unique<ofxhost::OverlayInteract>(*instance);
        eventsBefore = host->paramEvents().size();
    }

    // The host's destroy-instance action on the effect; the interact stays
    // until the host destroys it too.
    void destroyEffect() {
        if (!effect) return;
        effect = nullptr;
        EXPECT_EQ(plugin->callAction(kOfxActionDestroyInstance, instance->node().handle(), nullptr, nullptr),
                  kOfxStatOK);
    }

    void stop() {
        interact.reset();
        destroyEffect();
        instance.reset();
        descriptor.reset();
        plugin.reset();
        host.reset();
    }

    std::vector<double> value(const std::string& name, double time = 0) {
        return instance->param(name)->value(time);
    }

    // The plug-in's parameter events since start (or the last call):
    // "begin <block>", "set <name>", "end".
    std::vector<std::string> events() {
        std::vector<std::string> out = overlaytest::paramEventsFrom(*host, eventsBefore);
        eventsBefore += out.size();
        return out;
    }

    // The monitor shown, with the given counts; everything else zero.
    void showMonitor(int stemCount, int routeCount, int activeRouteCount = 0) {
        AudioVisualizerData record{};
        record.showMonitor = 1;
        record.stemCount = stemCount;
        record.routeCount = routeCount;
        record.activeRouteCount = activeRouteCount;
        effect->setVisualizerData(record);
    }

    std::unique_ptr<ofxhost::Host> host;
    std::unique_ptr<ofxhost::EffectPlugin> plugin;
    std::unique_ptr<ofxhost::EffectNode> descriptor;
    std::unique_ptr<ofxhost::EffectInstance> instance;
    GenericEffect* effect = nullptr;  // owned by the support library once published
    std::unique_ptr<ofxhost::OverlayInteract> interact;
    size_t eventsBefore = 0;
};

}  // namespace interacttest
