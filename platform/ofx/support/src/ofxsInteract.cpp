// Interacts: argument records, the interact base classes, the interact main
// entry, the effect descriptor's overlay attachment and the draw-suite wrapper.

#include "ofxsInteract.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "ofxImageEffect.h"
#include "ofxKeySyms.h"
#include "ofxsImageEffect.h"

namespace OFX {

namespace {

// Interact properties are optional from the plug-in's point of view: a host
// that leaves one out must not make the whole action fail, so each read
// keeps the caller's default when the property is missing.

bool has(const PropertySet& props, const char* name, int count) {
    // A property counts as present only when it holds at least count values, so a point with a
    // single value is treated as missing and not half read.
    return props.propGetDimension(name, false) >= count;
}

void readDouble(const PropertySet& props, const char* name, double& out) {
    if (has(props, name, 1)) out = props.propGetDouble(name, 0, false);
}

void readPoint(const PropertySet& props, const char* name, OfxPointD& out) {
    // Both coordinates are read or neither is, so out never mixes a host value with a default.
    if (!has(props, name, 2)) return;
    out.x = props.propGetDouble(name, 0, false);
    out.y = props.propGetDouble(name, 1, false);
}

bool readColour(const PropertySet& props, const char* name, OfxRGBColourD& out) {
    // The result tells the caller whether out holds the host's colour or still its own default;
    // DrawArgs keeps that answer, while PenArgs and FocusArgs ignore it.
    if (!has(props, name, 3)) return false;
    out.r = props.propGetDouble(name, 0, false);
    out.g = props.propGetDouble(name, 1, false);
    out.b = props.propGetDouble(name, 2, false);
    return true;
}

OfxInteractSuiteV1* interactSuite() {
    return Private::gInteractSuite;
}

OfxPropertySetHandle interactProps(OfxInteractHandle handle) {
    OfxPropertySetHandle props = nullptr;
    // The interact suite is optional at load time, so its absence only shows up here, as an
    // exception, once an interact is really used.
    if (!interactSuite()) throw Exception::HostInadequate(kOfxInteractSuite);
    const OfxStatus st = interactSuite()->interactGetPropertySet(handle, &props);
    if (st != kOfxStatOK) throwSuiteStatusException(st);
    return props;
}

}  // namespace

// ---------------------------------------------------------------------------
// Arguments

InteractArgs::InteractArgs(const PropertySet& inArgs) {
    // The time and render scale keep the defaults of the class when the host leaves them out. The
    // derived argument records run this constructor first and then add their own fields.
    readDouble(inArgs, kOfxPropTime, time);
    readPoint(inArgs, kOfxImageEffectPropRenderScale, renderScale);
}

DrawArgs::DrawArgs(const PropertySet& inArgs) : InteractArgs(inArgs) {
    readPoint(inArgs, kOfxInteractPropPixelScale, pixelScale);
    // Drawing code can test this flag to tell a background colour sent by the host from the
    // default one.
    hasBackGroundColour = readColour(inArgs, kOfxInteractPropBackgroundColour, backGroundColour);
    // The viewport size is an int pair in the standard; some hosts send doubles.
    if (has(inArgs, kOfxInteractPropViewportSize, 2)) {
        // These reads throw on a type mismatch, which is what leads to the fallback. If x was read
        // as an int and y then failed, readPoint writes both again, so the pair comes from one
        // kind of read.
        try {
            viewportSize.x = inArgs.propGetInt(kOfxInteractPropViewportSize, 0);
            viewportSize.y = inArgs.propGetInt(kOfxInteractPropViewportSize, 1);
        } catch (const std::exception&) {
            readPoint(inArgs, kOfxInteractPropViewportSize, viewportSize);
        }
    }
    if (has(inArgs, kOfxInteractPropDrawContext, 1))
        drawContext =
            static_cast<OfxDrawContextHandle>(inArgs.propGetPointer(kOfxInteractPropDrawContext, false));
}

PenArgs::PenArgs(const PropertySet& inArgs) : InteractArgs(inArgs) {
    readPoint(inArgs, kOfxInteractPropPixelScale, pixelScale);
    readColour(inArgs, kOfxInteractPropBackgroundColour, backGroundColour);
    readPoint(inArgs, kOfxInteractPropPenPosition, penPosition);
    // The viewport position is read as two ints, while the pen position above is a pair of
    // doubles.
    if (has(inArgs, kOfxInteractPropPenViewportPosition, 2)) {
        penViewportPosition.x = inArgs.propGetInt(kOfxInteractPropPenViewportPosition, 0, false);
        penViewportPosition.y = inArgs.propGetInt(kOfxInteractPropPenViewportPosition, 1, false);
    }
    readDouble(inArgs, kOfxInteractPropPenPressure, penPressure);
}

KeyArgs::KeyArgs(const PropertySet& inArgs) : InteractArgs(inArgs) {
    // The symbol and the string are read independently, so a host may send either one alone and
    // the other keeps its default.
    if (has(inArgs, kOfxPropKeySym, 1)) keySymbol = inArgs.propGetInt(kOfxPropKeySym, false);
    if (has(inArgs, kOfxPropKeyString, 1)) keyString = inArgs.propGetString(kOfxPropKeyString, false);
}

FocusArgs::FocusArgs(const PropertySet& inArgs) : InteractArgs(inArgs) {
    readPoint(inArgs, kOfxInteractPropPixelScale, pixelScale);
    readColour(inArgs, kOfxInteractPropBackgroundColour, backGroundColour);
}

// ---------------------------------------------------------------------------
// Interact

Interact::Interact(OfxInteractHandle handle)
    : _interactHandle(handle), _interactProperties(interactProps(handle)) {}

Interact::~Interact() = default;

// Asks the property set on each call, so the answer follows the host's current zoom outside a draw
// or pen action too. Without the property the scale is 1 by 1.
OfxPointD Interact::getPixelScale() const {
    OfxPointD scale{1, 1};
    readPoint(_interactProperties, kOfxInteractPropPixelScale, scale);
    return scale;
}

void Interact::requestRedraw() const {
    // Without an interact suite the request is dropped silently, unlike in interactProps, which
    // throws: a missed redraw is no reason to fail an action.
    if (interactSuite()) interactSuite()->interactRedraw(_interactHandle);
}

void Interact::swapBuffers() const {
    if (interactSuite()) interactSuite()->interactSwapBuffers(_interactHandle);
}

// The default handlers return false, which dispatch reports as kOfxStatReplyDefault, so an
// interact overrides only the events it wants and the host treats the rest as not handled.
bool Interact::draw(const DrawArgs&) {
    return false;
}
bool Interact::penMotion(const PenArgs&) {
    return false;
}
bool Interact::penDown(const PenArgs&) {
    return false;
}
bool Interact::penUp(const PenArgs&) {
    return false;
}
bool Interact::keyDown(const KeyArgs&) {
    return false;
}
bool Interact::keyUp(const KeyArgs&) {
    return false;
}
bool Interact::keyRepeat(const KeyArgs&) {
    return false;
}
// The focus handlers return nothing, so dispatch answers kOfxStatOK for them even when they are
// not overridden.
void Interact::gainFocus(const FocusArgs&) {}
void Interact::loseFocus(const FocusArgs&) {}

// The base class is built first because _interactProperties is needed to find the effect.
// Registering with the effect is the last step, and the destructor undoes it; with no effect
// found, the interact stays unregistered.
OverlayInteract::OverlayInteract(OfxInteractHandle handle) : Interact(handle), _effect(nullptr) {
    auto effectHandle =
        static_cast<OfxImageEffectHandle>(_interactProperties.propGetPointer(kOfxPropEffectInstance));
    _effect = Private::retrieveImageEffectPointer(effectHandle);
    if (_effect) _effect->addOverlayInteract(this);
}

OverlayInteract::~OverlayInteract() {
    // After detachEffect the pointer is null, so an interact that outlives its effect does not
    // call into a destroyed object.
    if (_effect) _effect->removeOverlayInteract(this);
}

void OverlayInteract::detachEffect() {
    // Cleared before the hook runs, so that effectDetached already sees an interact without an
    // effect and the destructor will not try to unregister.
    _effect = nullptr;
    effectDetached();
}

// ---------------------------------------------------------------------------
// Descriptors

void InteractDescriptor::setInteractHandle(OfxInteractHandle handle) {
    _interactHandle = handle;
    // Fetching the properties throws when the suite is missing or refuses the handle. In a
    // describe action that happens before describe() is called, so describe() can count on _props.
    _props = PropertySet(interactProps(handle));
}

// Takes ownership of desc and destroys the descriptor set before; null just removes it. The
// descriptor is kept even when the early returns below mean that no entry point is announced to
// the host.
void ImageEffectDescriptor::setOverlayInteractDescriptor(EffectOverlayDescriptor* desc) {
    // The deleter is made here, where EffectOverlayDescriptor is a complete type, so delete runs
    // its real destructor.
    _overlayDescriptor = decltype(_overlayDescriptor)(desc, [](EffectOverlayDescriptor* d) { delete d; });
    if (!desc) return;
    OfxPluginEntryPoint* entry = desc->getMainEntry();
    if (!entry) return;
    // A host that says it takes no overlays gets no entry point; without a
    // host description the entry is offered and the host may ignore it.
    if (const ImageEffectHostDescription* host = getImageEffectHostDescription())
        if (!host->supportsOverlays) return;
    // V1 is the standard's overlay entry; V2 announces the same entry to
    // hosts that drive overlays through the draw suite. Hosts may refuse
    // either: the effect then simply has no overlay there.
    getPropertySet().propSetPointer(kOfxImageEffectPluginPropOverlayInteractV1,
                                    reinterpret_cast<void*>(entry), 0, false);
    getPropertySet().propSetPointer(kOfxImageEffectPluginPropOverlayInteractV2,
                                    reinterpret_cast<void*>(entry), 0, false);
}

// ---------------------------------------------------------------------------
// Main entry

namespace Private {

namespace {

// Does not return null: a missing instance ends in an exception, so callers may dereference the
// result at once. The cast is sound because dispatch stores the pointer as an Interact pointer,
// not as a derived type.
Interact* retrieveInteract(OfxInteractHandle handle) {
    PropertySet props(interactProps(handle));
    // No instance data (never created, or already destroyed) is a bad handle.
    auto* interact = static_cast<Interact*>(props.propGetPointer(kOfxPropInstanceData, false));
    if (!interact) throwSuiteStatusException(kOfxStatErrBadHandle);
    return interact;
}

OfxStatus reply(bool handled) {
    return handled ? kOfxStatOK : kOfxStatReplyDefault;
}

// An overlay interact whose effect was destroyed before it acts for nothing.
bool actsForNothing(const Interact& interact) {
    const auto* overlay = dynamic_cast<const OverlayInteract*>(&interact);
    // Interacts that are not overlays have no effect to lose, so the failed cast gives false and
    // they keep receiving actions.
    return overlay && !overlay->getEffect();
}

// Describe, create and destroy come first because they must work without an instance. The other
// actions are matched against a fixed list before the instance is looked up, so an unknown action
// gets the default reply even when no instance exists.
OfxStatus dispatch(const char* action, OfxInteractHandle handle, OfxPropertySetHandle inArgs,
                   InteractDescriptor& desc) {
    if (std::strcmp(action, kOfxActionDescribe) == 0) {
        // The handle has to be set first, since describe() writes through the property set it
        // brings.
        desc.setInteractHandle(handle);
        desc.describe();
        return kOfxStatOK;
    }
    if (std::strcmp(action, kOfxActionCreateInstance) == 0) {
        PropertySet props(interactProps(handle));
        auto effectHandle = static_cast<OfxImageEffectHandle>(props.propGetPointer(kOfxPropEffectInstance));
        ImageEffect* effect = retrieveImageEffectPointer(effectHandle);
        // An interact is made only for an effect instance that already exists; a null effect
        // handle or one without instance data ends here.
        if (!effect) return kOfxStatErrBadHandle;
        // Owned here until the host holds it, so that a refused store does
        // not leave an interact registered with the effect.
        std::unique_ptr<Interact> interact(desc.createInstance(handle, effect));
        if (!interact) return kOfxStatFailed;
        props.propSetPointer(kOfxPropInstanceData, interact.get());
        // From here the host's instance data property is the only holder of the pointer, until the
        // destroy action deletes it.
        interact.release();
        return kOfxStatOK;
    }
    if (std::strcmp(action, kOfxActionDestroyInstance) == 0) {
        PropertySet props(interactProps(handle));
        // Deleting null does nothing, so a destroy action for an interact that was never created
        // still succeeds.
        delete static_cast<Interact*>(props.propGetPointer(kOfxPropInstanceData, false));
        // Clearing the property makes a late action end as a bad handle in retrieveInteract
        // instead of reaching the deleted object. The write is allowed to fail, as the object is
        // already gone.
        props.propSetPointer(kOfxPropInstanceData, nullptr, 0, false);
        return kOfxStatOK;
    }

    // The interact actions proper; any other action is left to the host.
    static const char* const kInteractActions[] = {
        kOfxInteractActionDraw,      kOfxInteractActionPenMotion, kOfxInteractActionPenDown,
        kOfxInteractActionPenUp,     kOfxInteractActionKeyDown,   kOfxInteractActionKeyUp,
        kOfxInteractActionKeyRepeat, kOfxInteractActionGainFocus, kOfxInteractActionLoseFocus};
    const bool known = std::any_of(std::begin(kInteractActions), std::end(kInteractActions),
                                   [&](const char* name) { return std::strcmp(action, name) == 0; });
    if (!known) return kOfxStatReplyDefault;
    Interact& interact = *retrieveInteract(handle);
    if (actsForNothing(interact)) return kOfxStatReplyDefault;

    const PropertySet args(inArgs);
    if (std::strcmp(action, kOfxInteractActionDraw) == 0) return reply(interact.draw(DrawArgs(args)));
    if (std::strcmp(action, kOfxInteractActionPenMotion) == 0)
        return reply(interact.penMotion(PenArgs(args)));
    if (std::strcmp(action, kOfxInteractActionPenDown) == 0) return reply(interact.penDown(PenArgs(args)));
    if (std::strcmp(action, kOfxInteractActionPenUp) == 0) return reply(interact.penUp(PenArgs(args)));
    if (std::strcmp(action, kOfxInteractActionKeyDown) == 0) return reply(interact.keyDown(KeyArgs(args)));
    if (std::strcmp(action, kOfxInteractActionKeyUp) == 0) return reply(interact.keyUp(KeyArgs(args)));
    if (std::strcmp(action, kOfxInteractActionKeyRepeat) == 0)
        return reply(interact.keyRepeat(KeyArgs(args)));
    // Only lose focus can reach the else, because the list above let nothing else through. A new
    // entry in that list needs its own branch before this point, or it would be delivered as
    // loseFocus.
    if (std::strcmp(action, kOfxInteractActionGainFocus) == 0)
        interact.gainFocus(FocusArgs(args));
    else
        interact.loseFocus(FocusArgs(args));
    return kOfxStatOK;
}

}  // namespace

OfxStatus interactMainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                            OfxPropertySetHandle /*outArgs*/, InteractDescriptor& desc) {
    // Checked before dispatch, where strcmp would read through the null pointer.
    if (!action) return kOfxStatErrBadHandle;
    try {
        auto interactHandle = static_cast<OfxInteractHandle>(const_cast<void*>(handle));
        return dispatch(action, interactHandle, inArgs, desc);
    } catch (...) {
        // Exceptions must not cross the C interface to the host, so whatever was thrown, including
        // by the plug-in's own handlers, becomes a status code.
        return statusOfCurrentException();
    }
}

}  // namespace Private

// ---------------------------------------------------------------------------
// DrawContext

DrawContext::DrawContext(const DrawArgs& args) : _suite(Private::gDrawSuite), _context(args.drawContext) {}

bool DrawContext::getColour(OfxStandardColour standard, OfxRGBAColourF& colour) const {
    // The isValid() test comes first in each of these calls, so the suite pointer is not used when
    // the context is not valid. The colour holds a usable answer only when the result is true.
    return isValid() && _suite->getColour(_context, standard, &colour) == kOfxStatOK;
}

bool DrawContext::setColour(float r, float g, float b, float a) const {
    const OfxRGBAColourF c{r, g, b, a};
    return isValid() && _suite->setColour(_context, &c) == kOfxStatOK;
}

bool DrawContext::setLineWidth(float width) const {
    return isValid() && _suite->setLineWidth(_context, width) == kOfxStatOK;
}

bool DrawContext::setLineStipple(OfxDrawLineStipplePattern pattern) const {
    return isValid() && _suite->setLineStipple(_context, pattern) == kOfxStatOK;
}

bool DrawContext::draw(OfxDrawPrimitive primitive, const OfxPointD* points, int count) const {
    // Null points or a count of zero or less give false without reaching the host.
    return isValid() && points && count > 0 && _suite->draw(_context, primitive, points, count) == kOfxStatOK;
}

bool DrawContext::drawRectangle(const OfxPointD& corner1, const OfxPointD& corner2) const {
    // Two points describe the whole rectangle, so the count passed on is 2 and not the number of
    // its corners. The ellipse is passed in the same way.
    const OfxPointD pts[2] = {corner1, corner2};
    return draw(kOfxDrawPrimitiveRectangle, pts, 2);
}

bool DrawContext::drawEllipse(const OfxPointD& corner1, const OfxPointD& corner2) const {
    const OfxPointD pts[2] = {corner1, corner2};
    return draw(kOfxDrawPrimitiveEllipse, pts, 2);
}

bool DrawContext::drawText(const std::string& text, const OfxPointD& position, int alignment) const {
    // The text goes over as a C string, so it ends at the first embedded null character.
    return isValid() && _suite->drawText(_context, text.c_str(), &position, alignment) == kOfxStatOK;
}

}  // namespace OFX
