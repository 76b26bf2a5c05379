#pragma once
// The overlay interact of an effect instance as a viewer would drive it: the
// interact's describe and create instance through the entry point that the
// effect published in "OfxImageEffectPluginPropOverlayInteractV1", then draw,
// pen, key and focus actions. Draws record into a DrawRecorder.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ofxCore.h"
#include "ofxInteract.h"
#include "ofxhost/DrawRecorder.h"
#include "ofxhost/InteractNode.h"
#include "ofxhost/PropertySet.h"

namespace ofxhost {

class EffectInstance;

class OverlayInteract {
  public:
    // Throws HostError when the effect published no overlay interact or the
    // interact's describe or create instance fails.
    explicit OverlayInteract(EffectInstance& effect);
    ~OverlayInteract();  // destroy instance
    OverlayInteract(const OverlayInteract&) = delete;
    OverlayInteract& operator=(const OverlayInteract&) = delete;

    // kOfxStatOK: drawn / consumed; kOfxStatReplyDefault: not.
    OfxStatus draw(double time, OfxPointD pixelScale = {1.0, 1.0});
    OfxStatus penMotion(OfxPointD position, double time, OfxPointD pixelScale = {1.0, 1.0},
                        double pressure = 1.0);
    OfxStatus penDown(OfxPointD position, double time, OfxPointD pixelScale = {1.0, 1.0},
                      double pressure = 1.0);
    OfxStatus penUp(OfxPointD position, double time, OfxPointD pixelScale = {1.0, 1.0},
                    double pressure = 0.0);
    OfxStatus keyDown(int keySymbol, const std::string& keyString, double time);
    OfxStatus keyUp(int keySymbol, const std::string& keyString, double time);
    OfxStatus keyRepeat(int keySymbol, const std::string& keyString, double time);
    OfxStatus gainFocus(double time);
    OfxStatus loseFocus(double time);

    // The calls of the last draw action.
    const DrawRecorder& lastDraw() const { return recorder_; }
    int redrawRequests() const { return instance_.redrawRequests; }
    PropertySet& properties() { return instance_.properties(); }

  private:
    void commonArgs(PropertySet& args, double time, OfxPointD pixelScale);
    OfxStatus pen(const char* action, OfxPointD position, double time, OfxPointD pixelScale, double pressure);
    OfxStatus key(const char* action, int keySymbol, const std::string& keyString, double time);
    OfxStatus focus(const char* action, double time);
    OfxStatus call(const char* action, InteractNode& node, PropertySet* args);

    EffectInstance& effect_;
    OfxPluginEntryPoint* entry_ = nullptr;
    InteractNode descriptor_;
    InteractNode instance_;
    DrawRecorder recorder_;
    bool created_ = false;
};

}  // namespace ofxhost
