/*
 * Runs an effect's overlay interact through the entry point the effect publishes. Construction
 * describes a descriptor node and then creates an instance node; drawing, pen, key and focus
 * actions after that go to the instance, and destruction sends it the destroy action. Each action
 * builds a short-lived argument set and passes through call(), which runs the plugin inside the
 * effect's own action handling. The effect is held by reference and used even in the destructor,
 * so it must outlive this object.
 */
#include "ofxhost/OverlayInteract.h"

#include "ofxDrawSuite.h"
#include "ofxImageEffect.h"
#include "ofxKeySyms.h"
#include "ofxhost/EffectInstance.h"
#include "ofxhost/EffectPlugin.h"
#include "ofxhost/Host.h"
#include "ofxhost/HostError.h"

namespace ofxhost {

namespace {

// A default reply means the plugin had nothing of its own to do for the action, so describe and
// create instance may end with it without being taken as failures.
bool succeeded(OfxStatus status) {
    return status == kOfxStatOK || status == kOfxStatReplyDefault;
}

// One fixed viewport size is used both for the instance's properties and for the action arguments,
// so the plugin reads the same size from either place.
constexpr double kViewportWidth = 1920.0;
constexpr double kViewportHeight = 1080.0;

}  // namespace

OverlayInteract::OverlayInteract(EffectInstance& effect)
    : effect_(effect),
      descriptor_(&effect.host(), "interact descriptor"),
      instance_(&effect.host(), "interact") {
    // The property stores the entry point as a plain pointer, hence the cast. Null means the
    // effect offers no overlay, and the throw comes before any action has been sent.
    entry_ = reinterpret_cast<OfxPluginEntryPoint*>(
        effect.node().properties().getPointer(kOfxImageEffectPluginPropOverlayInteractV1));
    if (!entry_) throw HostError("the effect has no overlay interact");
    // Both nodes are filled before describe is called, because the plugin may read these
    // properties during that action. Instance data starts as null, leaving the slot for the plugin
    // to fill.
    for (InteractNode* node : {&descriptor_, &instance_}) {
        PropertySet& p = node->properties();
        p.setInt(kOfxInteractPropHasAlpha, 1);
        p.setInt(kOfxInteractPropBitDepth, 8);
        p.setPointer(kOfxPropInstanceData, nullptr);
        p.setStrings(kOfxInteractPropSlaveToParam, {});
    }
    PropertySet& p = instance_.properties();
    p.setPointer(kOfxPropEffectInstance, effect.node().handle());
    p.setDoubles(kOfxInteractPropPixelScale, {1.0, 1.0});
    p.setDoubles(kOfxInteractPropBackgroundColour, {0.0, 0.0, 0.0});
    p.setDoubles(kOfxInteractPropSuggestedColour, {1.0, 1.0, 1.0});
    p.setDoubles(kOfxInteractPropViewportSize, {kViewportWidth, kViewportHeight});
    // The order matters: describe works on the descriptor and has to succeed before an instance is
    // created. A throw from either step leaves the constructor unfinished, so the destructor does
    // not run and no destroy action is sent.
    OfxStatus status = call(kOfxActionDescribe, descriptor_, nullptr);
    if (!succeeded(status)) throw HostError("interact describe failed: " + statusName(status));
    status = call(kOfxActionCreateInstance, instance_, nullptr);
    if (!succeeded(status)) throw HostError("interact create instance failed: " + statusName(status));
    created_ = true;
}

OverlayInteract::~OverlayInteract() {
    if (created_) call(kOfxActionDestroyInstance, instance_, nullptr);
}

// Actions without arguments pass a null args pointer, which becomes a null handle. The argument
// set belongs to the caller and lives only for the length of the action.
OfxStatus OverlayInteract::call(const char* action, InteractNode& node, PropertySet* args) {
    // Parameter changes made by the interact are delivered after the action,
    // as for the effect's own actions.
    return effect_.asAction(
        [&] { return entry_(action, node.handle(), args ? args->handle() : nullptr, nullptr); });
}

// Fills the arguments shared by draw, pen and focus. Render scale is fixed at 1, so zoom reaches
// the plugin through the pixel scale alone.
void OverlayInteract::commonArgs(PropertySet& args, double time, OfxPointD pixelScale) {
    args.setPointer(kOfxPropEffectInstance, effect_.node().handle());
    args.setDoubles(kOfxInteractPropPixelScale, {pixelScale.x, pixelScale.y});
    args.setDoubles(kOfxInteractPropBackgroundColour, {0.0, 0.0, 0.0});
    args.setDoubles(kOfxInteractPropViewportSize, {kViewportWidth, kViewportHeight});
    args.setDouble(kOfxPropTime, time);
    args.setDoubles(kOfxImageEffectPropRenderScale, {1.0, 1.0});
}

OfxStatus OverlayInteract::draw(double time, OfxPointD pixelScale) {
    // Cleared first so that drawing from an earlier call does not mix with this one. The
    // recorder's handle then serves as the draw context the plugin draws into.
    recorder_.clear();
    PropertySet args(&effect_.host(), "draw args");
    commonArgs(args, time, pixelScale);
    args.setPointer(kOfxInteractPropDrawContext, recorder_.handle());
    return call(kOfxInteractActionDraw, instance_, &args);
}

OfxStatus OverlayInteract::pen(const char* action, OfxPointD position, double time, OfxPointD pixelScale,
                               double pressure) {
    PropertySet args(&effect_.host(), "pen args");
    commonArgs(args, time, pixelScale);
    args.setDoubles(kOfxInteractPropPenPosition, {position.x, position.y});
    // Dividing by the pixel scale turns the position into viewport pixels, and the cast drops the
    // fraction toward zero: x = 100.7 at a scale of 0.5 gives 201.4, so 201. Neither scale
    // component may be zero.
    args.setInts(kOfxInteractPropPenViewportPosition,
                 {static_cast<int>(position.x / pixelScale.x), static_cast<int>(position.y / pixelScale.y)});
    args.setDouble(kOfxInteractPropPenPressure, pressure);
    return call(action, instance_, &args);
}

OfxStatus OverlayInteract::penMotion(OfxPointD position, double time, OfxPointD pixelScale, double pressure) {
    return pen(kOfxInteractActionPenMotion, position, time, pixelScale, pressure);
}
OfxStatus OverlayInteract::penDown(OfxPointD position, double time, OfxPointD pixelScale, double pressure) {
    return pen(kOfxInteractActionPenDown, position, time, pixelScale, pressure);
}
OfxStatus OverlayInteract::penUp(OfxPointD position, double time, OfxPointD pixelScale, double pressure) {
    return pen(kOfxInteractActionPenUp, position, time, pixelScale, pressure);
}

// Key actions set their own arguments instead of using commonArgs(), as they take no pixel scale
// and pass no viewport or background.
OfxStatus OverlayInteract::key(const char* action, int keySymbol, const std::string& keyString, double time) {
    PropertySet args(&effect_.host(), "key args");
    args.setPointer(kOfxPropEffectInstance, effect_.node().handle());
    args.setInt(kOfxPropKeySym, keySymbol);
    args.setString(kOfxPropKeyString, keyString);
    args.setDouble(kOfxPropTime, time);
    args.setDoubles(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    return call(action, instance_, &args);
}

OfxStatus OverlayInteract::keyDown(int keySymbol, const std::string& keyString, double time) {
    return key(kOfxInteractActionKeyDown, keySymbol, keyString, time);
}
OfxStatus OverlayInteract::keyUp(int keySymbol, const std::string& keyString, double time) {
    return key(kOfxInteractActionKeyUp, keySymbol, keyString, time);
}
OfxStatus OverlayInteract::keyRepeat(int keySymbol, const std::string& keyString, double time) {
    return key(kOfxInteractActionKeyRepeat, keySymbol, keyString, time);
}

OfxStatus OverlayInteract::focus(const char* action, double time) {
    PropertySet args(&effect_.host(), "focus args");
    // The caller gives no pixel scale for a focus change, so 1 is passed on both axes.
    commonArgs(args, time, {1.0, 1.0});
    return call(action, instance_, &args);
}

OfxStatus OverlayInteract::gainFocus(double time) {
    return focus(kOfxInteractActionGainFocus, time);
}
OfxStatus OverlayInteract::loseFocus(double time) {
    return focus(kOfxInteractActionLoseFocus, time);
}

}  // namespace ofxhost
