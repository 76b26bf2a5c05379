#pragma once

// Drives overlays in-process through the headless host. The fixture builds an
// effect instance by hand with exactly the clips and host parameters a case
// needs, a plain OFX::ImageEffect on it, and the overlays of a test
// definition (tests/overlays/data) bound to that effect. A small interact,
// published as the instance's overlay entry, routes the host's draw, pen and
// focus actions to them the way a viewer overlay does: the top overlay (last
// in the definition) is offered a pen-down first, pen motion and pen up go to
// the overlay that took the pen-down, and losing focus ends its drag.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "HandBuiltInstance.h"
#include "LogCapture.h"
#include "ParsedDefinition.h"
#include "definition/XMLEffectDefinition.h"
#include "ofxCore.h"
#include "ofxImageEffect.h"
#include "ofxParam.h"
#include "ofxhost/EffectInstance.h"
#include "ofxhost/EffectNode.h"
#include "ofxhost/EffectPlugin.h"
#include "ofxhost/Host.h"
#include "ofxhost/HostImage.h"
#include "ofxhost/OverlayInteract.h"
#include "ofxhost/Param.h"
#include "ofxsImageEffect.h"
#include "ofxsInteract.h"
#include "overlays/OverlayBase.h"
#include "overlays/OverlayManager.h"
#include "overlays/PointOverlay.h"

namespace overlaytest {

using Overlays = std::vector<std::unique_ptr<OFX::OverlayBase>>;

// An effect with nothing of its own: overlays reach only its clips and
// parameters.
class PlainEffect : public OFX::ImageEffect {
  public:
    using OFX::ImageEffect::ImageEffect;
    void render(const OFX::RenderArguments&) override {}
};

// The overlays the next interact routes to; set by the fixture before the
// host creates the interact, borrowed for the interact's life.
inline Overlays*& routedOverlays() {
    static Overlays* overlays = nullptr;
    return overlays;
}

class RoutingInteract : public OFX::OverlayInteract {
  public:
    RoutingInteract(OfxInteractHandle handle, OFX::ImageEffect*)
        : OFX::OverlayInteract(handle), overlays(*routedOverlays()) {}

    bool draw(const OFX::DrawArgs& args) override {
        for (auto& overlay : overlays) overlay->draw(args.drawContext, args);
        return !overlays.empty();
    }
    bool penDown(const OFX::PenArgs& args) override {
        // A drag whose pen up was lost ends before another begins.
        if (active) active->endDrag();
        active = nullptr;
        for (auto it = overlays.rbegin(); it != overlays.rend(); ++it)
            if ((*it)->penDown(args)) {
                active = it->get();
                return true;
            }
        return false;
    }
    bool penMotion(const OFX::PenArgs& args) override { return active && active->penMotion(args); }
    bool penUp(const OFX::PenArgs& args) override {
        OFX::OverlayBase* overlay = active;
        active = nullptr;
        return overlay && overlay->penUp(args);
    }
    void loseFocus(const OFX::FocusArgs&) override {
        if (active) active->endDrag();
        active = nullptr;
    }

  private:
    Overlays& overlays;
    OFX::OverlayBase* active = nullptr;
};

class RoutingDescriptor : public OFX::DefaultEffectOverlayDescriptor<RoutingDescriptor, RoutingInteract> {};

// The host parameters of kinds.xml with their starting values.
inline std::vector<HostParam> kindParams() {
    return {
        {kOfxParamTypeDouble2D, "center", {0.5, 0.5}}, {kOfxParamTypeDouble, "radius", {0.4}},
        {kOfxParamTypeDouble2D, "scale", {0.25, 0.2}}, {kOfxParamTypeDouble, "level", {0.5}},
        {kOfxParamTypeDouble, "direction", {0.0}},     {kOfxParamTypeDouble, "magnitude", {1.0}},
        {kOfxParamTypeDouble2D, "radii", {0.3, 0.2}},  {kOfxParamTypeDouble, "angle", {0.0}},
    };
}

// params with the value of name replaced.
inline std::vector<HostParam> with(std::vector<HostParam> params, const std::string& name,
                                   const std::vector<double>& value) {
    for (HostParam& param : params)
        if (param.name == name) param.value = value;
    return params;
}

// params without name, or with name as a parameter of another type.
inline std::vector<HostParam> without(std::vector<HostParam> params, const std::string& name,
                                      const std::string& otherType = "") {
    for (auto it = params.begin(); it != params.end(); ++it)
        if (it->name == name) {
            if (otherType.empty()) {
                params.erase(it);
            } else {
                it->type = otherType;
                it->value.clear();
            }
            break;
        }
    return params;
}

// Indices of the kinds in kinds.xml.
enum KindIndex : size_t { kPoint, kRadius, kScale2D, kVSlider, kVector, kEllipse, kLine };

// The overlay the definition's record asks for, configured from it, made by
// the overlay manager's own factory.
inline std::unique_ptr<OFX::OverlayBase> buildOverlay(OFX::ImageEffect* effect,
                                                      const XMLEffectDefinition::OverlayDef& def,
                                                      XMLEffectDefinition::OverlayCoordSystem coords) {
    OFX::OverlayManager factory(effect, {}, coords);
    std::unique_ptr<OFX::OverlayBase> overlay = factory.createOverlay(def);
    if (!overlay) throw std::runtime_error("no overlay kind for type " + std::to_string(def.type));
    return overlay;
}

// An expected shape call of a draw: a primitive with its points, or a text
// (primitive kText) at one point.
constexpr int kText = -1;
struct Shape {
    int primitive;
    std::vector<OfxPointD> points;
    std::string text = "";
};

// Compares shape calls point by point, to 1e-9 canvas units.
inline void expectShapes(const std::vector<ofxhost::DrawCall>& actual, const std::vector<Shape>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("shape " + std::to_string(i));
        const ofxhost::DrawCall& call = actual[i];
        if (expected[i].primitive == kText) {
            EXPECT_EQ(call.op, "drawText");
            EXPECT_EQ(call.text, expected[i].text);
            EXPECT_EQ(call.alignment, 7);
            ASSERT_EQ(call.points.size(), 1u);
        } else {
            EXPECT_EQ(call.op, "draw");
            EXPECT_EQ(call.primitive, expected[i].primitive);
            ASSERT_EQ(call.points.size(), expected[i].points.size());
        }
        for (size_t k = 0; k < expected[i].points.size(); ++k) {
            EXPECT_NEAR(call.points[k].x, expected[i].points[k].x, 1e-9) << "point " << k;
            EXPECT_NEAR(call.points[k].y, expected[i].points[k].y, 1e-9) << "point " << k;
        }
    }
}

class OverlayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host = std::make_unique<ofxhost::Host>(ofxhost::HostConfig{});
        plugin = std::make_unique<ofxhost::EffectPlugin>(*host, listedPlugin());
        ASSERT_EQ(plugin->load(), kOfxStatOK);
    }

    void TearDown() override {
        interact.reset();
        overlays.clear();
        routedOverlays() = nullptr;
        destroyEffect();
        instance.reset();
        descriptor.reset();
        plugin.reset();
        host.reset();
    }

    // An instance with a "Source" clip (connected to a picture of the given
    // size when width and height are not negative), the host parameters, and
    // the overlays of the definition file, with the routing interact over them.
    void start(const std::string& definitionFile, const std::vector<HostParam>& params, int width,
               int height) {
        buildInstance(*host, *plugin, "overlay test", params, descriptor, instance);
        if (width >= 0 && height >= 0) setSource(width, height);

        effect = new PlainEffect(instance->node().handle());
        instance->node().properties().setPointer(kOfxPropInstanceData,
                                                 static_cast<OFX::ImageEffect*>(effect));

        definition = parseOrFail(dataFile(definitionFile));
        for (const auto& def : definition->getOverlays())
            overlays.push_back(buildOverlay(effect, def, definition->getOverlayCoordSystem()));

        routedOverlays() = &overlays;
        instance->node().properties().setPointer(
            kOfxImageEffectPluginPropOverlayInteractV1,
            reinterpret_cast<void*>(&OFX::InteractMainEntry<RoutingDescriptor>::overlayMain));
        interact = std::make_unique<ofxhost::OverlayInteract>(*instance);
        eventsBefore = host->paramEvents().size();
    }

    // start on a fresh host, as a new test would, keeping only the overlay at
    // index (definition order).
    void restartWithOnly(size_t index, const std::string& definitionFile,
                         const std::vector<HostParam>& params, int width, int height) {
        TearDown();
        SetUp();
        start(definitionFile, params, width, height);
        keepOnly(index);
    }

    // Keeps only the overlay at index (definition order) for the interact.
    void keepOnly(size_t index) {
        std::unique_ptr<OFX::OverlayBase> kept = std::move(overlays.at(index));
        overlays.clear();
        overlays.push_back(std::move(kept));
    }

    void setSource(int width, int height) {
        instance->setInput(kOfxImageEffectSimpleSourceClipName,
                           std::make_shared<ofxhost::HostImage>(width, height));
    }

    void destroyEffect() {
        if (!effect) return;
        effect = nullptr;
        EXPECT_EQ(plugin->callAction(kOfxActionDestroyInstance, instance->node().handle(), nullptr, nullptr),
                  kOfxStatOK);
    }

    std::vector<double> value(const std::string& name, double time = 0) {
        return instance->param(name)->value(time);
    }

    // The plug-in's parameter events since start: "begin <block>", "set <name>", "end".
    std::vector<std::string> events() const { return paramEventsFrom(*host, eventsBefore); }

    // The draw calls of the last draw.
    const std::vector<ofxhost::DrawCall>& calls() const { return interact->lastDraw().calls(); }
    // Only the shape calls ("draw" and "drawText") of the last draw.
    std::vector<ofxhost::DrawCall> shapes() const {
        std::vector<ofxhost::DrawCall> out;
        for (const ofxhost::DrawCall& call : calls())
            if (call.op == "draw" || call.op == "drawText") out.push_back(call);
        return out;
    }

    std::unique_ptr<ofxhost::Host> host;
    std::unique_ptr<ofxhost::EffectPlugin> plugin;
    std::unique_ptr<ofxhost::EffectNode> descriptor;
    std::unique_ptr<ofxhost::EffectInstance> instance;
    PlainEffect* effect = nullptr;  // owned by the support library once published
    std::unique_ptr<XMLEffectDefinition> definition;
    Overlays overlays;
    std::unique_ptr<ofxhost::OverlayInteract> interact;
    size_t eventsBefore = 0;
};

}  // namespace overlaytest
