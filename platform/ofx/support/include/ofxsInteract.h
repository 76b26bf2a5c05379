#ifndef OFXS_INTERACT_H
#define OFXS_INTERACT_H

// Overlay interacts of the C++ support layer: the interact base classes that
// a plug-in derives from, the arguments of each interact action, the
// descriptors that attach an overlay to an effect, the interact main entry,
// and a thin wrapper over the host's draw suite.
//
// Threads: a host calls every action of one interact on its interact (UI)
// thread; the classes here take no locks of their own.

#include <string>

#include "ofxCore.h"
#include "ofxDrawSuite.h"
#include "ofxInteract.h"
#include "ofxsCore.h"

namespace OFX {

class ImageEffect;

/** What every interact action passes. Read from the action's inArgs; a
 *  property the host leaves out keeps the value given here. */
struct InteractArgs {
    explicit InteractArgs(const PropertySet& inArgs);
    double time = 0;
    OfxPointD renderScale{1, 1};
};

struct DrawArgs : public InteractArgs {
    explicit DrawArgs(const PropertySet& inArgs);
    OfxPointD pixelScale{1, 1};  // canonical units per screen pixel
    OfxRGBColourD backGroundColour{0, 0, 0};
    bool hasBackGroundColour = false;
    OfxPointD viewportSize{0, 0};
    /** The draw suite's context for this draw, null when the host gives none.
     *  Valid only during this draw action. */
    OfxDrawContextHandle drawContext = nullptr;
};

struct PenArgs : public InteractArgs {
    explicit PenArgs(const PropertySet& inArgs);
    OfxPointD pixelScale{1, 1};
    OfxRGBColourD backGroundColour{0, 0, 0};
    OfxPointD penPosition{0, 0};          // canonical coordinates
    OfxPointI penViewportPosition{0, 0};  // viewport pixels
    double penPressure = 1;
};

struct KeyArgs : public InteractArgs {
    explicit KeyArgs(const PropertySet& inArgs);
    int keySymbol = 0;      // one of the kOfxKey_ symbols
    std::string keyString;  // UTF-8 text of the key, may be empty
};

struct FocusArgs : public InteractArgs {
    explicit FocusArgs(const PropertySet& inArgs);
    OfxPointD pixelScale{1, 1};
    OfxRGBColourD backGroundColour{0, 0, 0};
};

/** Base of every interact instance. The handlers return true when they drew
 *  or consumed the event; false lets the host act (kOfxStatReplyDefault). */
class Interact {
  public:
    explicit Interact(OfxInteractHandle handle);
    virtual ~Interact();
    Interact(const Interact&) = delete;
    Interact& operator=(const Interact&) = delete;

    OfxInteractHandle getHandle() const { return _interactHandle; }
    PropertySet& getProperties() { return _interactProperties; }
    OfxPointD getPixelScale() const;

    /** Asks the host to redraw this interact; ignored when it cannot. */
    void requestRedraw() const;
    void swapBuffers() const;

    virtual bool draw(const DrawArgs& args);
    virtual bool penMotion(const PenArgs& args);
    virtual bool penDown(const PenArgs& args);
    virtual bool penUp(const PenArgs& args);
    virtual bool keyDown(const KeyArgs& args);
    virtual bool keyUp(const KeyArgs& args);
    virtual bool keyRepeat(const KeyArgs& args);
    virtual void gainFocus(const FocusArgs& args);
    virtual void loseFocus(const FocusArgs& args);

  protected:
    OfxInteractHandle _interactHandle;
    mutable PropertySet _interactProperties;
};

/** An interact drawn over an effect's viewer. _effect is the effect
 *  instance the host made the interact for (borrowed).
 *
 *  OFX leaves to the host the order in which it destroys an effect instance
 *  and its overlay interacts. The effect keeps the interacts made for it and,
 *  when it is destroyed first, detaches each (detachEffect): from then on the
 *  interact has no effect, the main entry answers its every action "not
 *  handled" without calling its handlers, and its destructor frees only its
 *  own state.
 *
 *  Threads: the host destroys the effect and runs its interacts' actions on
 *  one thread (OFX hosts use their main thread for both); _effect is not
 *  guarded against a destroy on another thread. */
class OverlayInteract : public Interact {
  public:
    explicit OverlayInteract(OfxInteractHandle handle);
    ~OverlayInteract() override;

    /** The interact's effect; null once the effect was destroyed. */
    ImageEffect* getEffect() const { return _effect; }

    /** Called by the effect's destructor, once: forgets the effect and lets
     *  the derived interact drop what it keeps of it (effectDetached). */
    void detachEffect();

  protected:
    /** The effect is being destroyed. A derived interact drops every pointer
     *  into it (parameters, clips, helpers that hold the effect) and a drag
     *  in progress, without calling the effect or the host's suites on its
     *  behalf: the effect's parameter set is going away. Must not throw. */
    virtual void effectDetached() {}

    ImageEffect* _effect;
};

/** Describes an interact to the host; one per interact kind, process-wide. */
class InteractDescriptor {
  public:
    InteractDescriptor() = default;
    virtual ~InteractDescriptor() = default;
    InteractDescriptor(const InteractDescriptor&) = delete;
    InteractDescriptor& operator=(const InteractDescriptor&) = delete;

    void setInteractHandle(OfxInteractHandle handle);
    OfxInteractHandle getInteractHandle() const { return _interactHandle; }
    PropertySet& getProperties() { return _props; }

    /** The interact's entry point, published to the host at describe. */
    virtual OfxPluginEntryPoint* getMainEntry() = 0;
    /** Called on the interact's describe action. */
    virtual void describe() {}
    /** Makes the interact instance for a host interact and its effect. */
    virtual Interact* createInstance(OfxInteractHandle handle, ImageEffect* effect) = 0;

  protected:
    OfxInteractHandle _interactHandle = nullptr;
    PropertySet _props;
};

/** Descriptor of an effect's overlay interact. */
class EffectOverlayDescriptor : public InteractDescriptor {};

namespace Private {

/** Runs one interact action against the interact kind described by desc.
 *  Describe and create/destroy instance are handled here; the interact
 *  actions reach the instance stored in the interact's instance data.
 *  Catches every exception: a status exception returns its status,
 *  std::bad_alloc kOfxStatErrMemory, anything else kOfxStatFailed. */
OfxStatus interactMainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                            OfxPropertySetHandle outArgs, InteractDescriptor& desc);

}  // namespace Private

/** One main entry per descriptor class, each with its own process-wide
 *  descriptor object. */
template <class DESC>
class InteractMainEntry {
  public:
    static OfxStatus overlayMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                                 OfxPropertySetHandle outArgs) {
        static DESC desc;
        return Private::interactMainEntry(action, handle, inArgs, outArgs, desc);
    }
};

/** The usual overlay descriptor: DESC is the class deriving from this
 *  template, INSTANCE the OverlayInteract built for each effect instance
 *  with (OfxInteractHandle, ImageEffect*). */
template <class DESC, class INSTANCE>
class DefaultEffectOverlayDescriptor : public EffectOverlayDescriptor {
  public:
    OfxPluginEntryPoint* getMainEntry() override { return InteractMainEntry<DESC>::overlayMain; }
    Interact* createInstance(OfxInteractHandle handle, ImageEffect* effect) override {
        return new INSTANCE(handle, effect);
    }
};

/** The host's draw suite bound to one draw action's context. Every call does
 *  nothing (and returns false) when the host has no draw suite or the draw
 *  gave no context, so overlays need no checks of their own. */
class DrawContext {
  public:
    /** Uses OFX::Private::gDrawSuite and the context of args. */
    explicit DrawContext(const DrawArgs& args);
    DrawContext(const OfxDrawSuiteV1* suite, OfxDrawContextHandle context)
        : _suite(suite), _context(context) {}

    bool isValid() const { return _suite != nullptr && _context != nullptr; }
    OfxDrawContextHandle getHandle() const { return _context; }

    bool getColour(OfxStandardColour standard, OfxRGBAColourF& colour) const;
    bool setColour(float r, float g, float b, float a = 1.0f) const;
    bool setLineWidth(float width) const;
    bool setLineStipple(OfxDrawLineStipplePattern pattern) const;
    /** Points in canonical coordinates; for the ellipse and the rectangle
     *  primitives two points give opposite corners of the bounding box. */
    bool draw(OfxDrawPrimitive primitive, const OfxPointD* points, int count) const;
    bool drawLines(const OfxPointD* points, int count) const {
        return draw(kOfxDrawPrimitiveLines, points, count);
    }
    bool drawRectangle(const OfxPointD& corner1, const OfxPointD& corner2) const;
    bool drawEllipse(const OfxPointD& corner1, const OfxPointD& corner2) const;
    /** alignment: kOfxDrawTextAlignment flags or'ed together. */
    bool drawText(const std::string& text, const OfxPointD& position, int alignment) const;

  private:
    const OfxDrawSuiteV1* _suite;
    OfxDrawContextHandle _context;
};

}  // namespace OFX

#endif  // OFXS_INTERACT_H
