#pragma once

// What every viewport overlay shares: the effect whose parameters it edits,
// the drag state and its edit block, the canvas size, colour, label,
// visibility condition and coordinate system, and thin drawing operations
// over the host's draw suite.
//
// Coordinates. Three spaces meet here:
//  - parameter space: the values the bound 2D position parameters hold, read
//    through coordSystem (uv 0 to 1, centered -0.5 to 0.5, centered_aspect
//    centred with x scaled by the canvas aspect);
//  - normalised image space (u, v): 0 to 1 across the canvas;
//  - canvas space: the host's canonical coordinates, in which pen positions
//    arrive and shapes are drawn; the canvas spans 0 to imageWidth and 0 to
//    imageHeight, bottom-up, whatever the origin of the source's region.
// Sizes given in screen pixels are multiplied by the pixel scale of the event
// (canvas units per screen pixel); hit tolerances are canvas units, unscaled.
//
// Threads: an overlay belongs to one interact and is used only on the thread
// of that interact's actions; it holds no lock.

#include <string>

#include "definition/XMLEffectDefinition.h"
#include "ofxCore.h"
#include "ofxDrawSuite.h"
#include "ofxsImageEffect.h"
#include "ofxsInteract.h"

namespace OFX {

/** The colour an overlay is drawn in; white and not set by default. */
struct OverlayColor {
    float r = 1.0f;
    float g = 1.0f;
    float b = 1.0f;
    bool isSet = false;

    OverlayColor() = default;
    OverlayColor(float red, float green, float blue) : r(red), g(green), b(blue), isSet(true) {}

    /** "#rrggbb" (exactly seven characters), "r,g,b" as three decimal numbers
     *  (read with '.' as the decimal point whatever the locale), or a colour
     *  name in any case; any other text gives the default, not set. */
    static OverlayColor parse(const std::string& text);
};

/** Sets width and height to the canvas size: the "Source" clip's region of
 *  definition at time, a size that is not positive becoming 1920 by 1080.
 *  Both are left as they are without an effect, when the clip is missing or
 *  not connected, or when a host call fails. */
void updateCanvasSize(ImageEffect* effect, double time, double& width, double& height);

class OverlayBase {
  public:
    explicit OverlayBase(ImageEffect* effect);
    virtual ~OverlayBase();
    OverlayBase(const OverlayBase&) = delete;
    OverlayBase& operator=(const OverlayBase&) = delete;

    /** Draws the overlay into the draw action's context (null: nothing). */
    virtual void draw(OfxDrawContext* context, const DrawArgs& args) = 0;
    /** The pen operations return true when the overlay consumed the event. */
    virtual bool penMotion(const PenArgs& args) = 0;
    virtual bool penDown(const PenArgs& args) = 0;
    /** Ends the drag in progress (finishDrag): true when there was one.
     *  Kinds that track their drag otherwise, or write at pen up, override it. */
    virtual bool penUp(const PenArgs& args);
    virtual bool keyDown(const KeyArgs& args);
    virtual bool keyUp(const KeyArgs& args);
    virtual bool keyRepeat(const KeyArgs& args);

    void setColor(const OverlayColor& value) { color = value; }
    void setLabel(const std::string& value) { label = value; }
    void setVisibleWhen(const std::string& value) { visibleWhen = value; }
    void setCoordSystem(XMLEffectDefinition::OverlayCoordSystem value) { coordSystem = value; }

    bool isDragging() const { return state == kStateDragging; }

    /** Ends a drag that the interact can no longer follow (it lost focus, or
     *  pen up will not come): the overlay returns to idle and the edit block
     *  opened at pen down is ended, so that no block is left open. Writes
     *  nothing. Does nothing when the overlay is not being dragged. */
    void endDrag();

    /** The effect is being destroyed: a drag in progress is dropped (idle)
     *  without a write or the end of its edit block, whose parameter set is
     *  going away, and the effect is forgotten. The overlay is then only fit
     *  to be destroyed: its bound parameters belonged to the effect. */
    void forgetEffect();

    // Conversions; see the coordinate spaces above.
    OfxPointD normalizedToPixel(double u, double v) const;
    /** An axis whose canvas size is not positive gives 0.5. */
    OfxPointD pixelToNormalized(double x, double y) const;
    OfxPointD paramToUV(double x, double y) const;
    OfxPointD uvToParam(double u, double v) const;

    /** The position of param at time in normalised image space; (0.5, 0.5)
     *  without a parameter. */
    void getParam2D(Double2DParam* param, double time, double& u, double& v) const;
    /** The position of param at time in canvas space; the canvas centre
     *  without a parameter. */
    OfxPointD getParam2DPixel(Double2DParam* param, double time) const;
    /** Writes the normalised position (u, v) to param in parameter space with
     *  the plain set-value call; time is not used. Nothing without param. */
    void setParam2D(Double2DParam* param, double time, double u, double v);

    /** Takes the canvas size from the "Source" clip's region of definition at
     *  time; keeps the current size when the clip is missing, not connected
     *  or a host call fails. A size that is not positive becomes 1920 by 1080. */
    void updateImageDimensions(double time);
    /** Evaluates visibleWhen at time; see the .cpp for the grammar. Anything
     *  that cannot be evaluated counts as visible. */
    bool isVisible(double time) const;

    /** The drawing colour: color (white when not set), highlighted while the
     *  overlay is being dragged. */
    void getStateColor(float& r, float& g, float& b) const;

    double getImageWidth() const { return imageWidth; }
    double getImageHeight() const { return imageHeight; }

    /** True when a and b lie within tolerance of each other along both axes
     *  (a square, not a circle). */
    static bool isNear(const OfxPointD& a, const OfxPointD& b, double tolerance);

    /** Offered to callers that want a redraw; the host redraws after every
     *  consumed event anyway, so this does nothing. */
    void requestRedraw() {}

  protected:
    static constexpr int kStateIdle = 0;
    static constexpr int kStateDragging = 2;
    /** Hit tolerance of every handle, in canvas units. */
    static constexpr double kHitTolerance = 25.0;

    // Drawing; every operation does nothing without a context or a draw suite.
    void setDrawColor(OfxDrawContext* context) const;
    void setDrawLineWidth(OfxDrawContext* context, float width) const;
    /** A circle of radius r screen pixels around (cx, cy), as the ellipse
     *  primitive over its bounding box scaled per axis by pixelScale. */
    void drawCircle(OfxDrawContext* context, double cx, double cy, double r,
                    const OfxPointD& pixelScale) const;
    void drawLabel(OfxDrawContext* context, double x, double y, const OfxPointD& pixelScale) const;
    void drawLine(OfxDrawContext* context, double x1, double y1, double x2, double y2,
                  const OfxPointD& pixelScale) const;
    /** One draw call of primitive with count points in canvas coordinates. */
    void drawPrimitive(OfxDrawContext* context, OfxDrawPrimitive primitive, const OfxPointD* points,
                       int count) const;

    /** Kinds bind their parameters here (bindParam for each). Called by the
     *  prepare steps below at every event, so that a parameter whose fetch
     *  failed is tried again. */
    virtual void bindParams() {}

    // Steps shared by every kind's events. Each returns false when the event
    // stops there; otherwise the canvas size is refreshed, the parameters are
    // bound (bindParams) and true returned.
    /** Draw: false when there is nothing to draw on (no context, no draw
     *  suite) or the overlay is hidden at time. */
    bool prepareDraw(OfxDrawContext* context, double time);
    /** Pen down: false when the overlay is hidden at time. */
    bool preparePenDown(double time);
    /** Pen motion, after the kind's own check that it is dragging: a drag
     *  whose overlay has turned invisible at time is dropped (finishDrag),
     *  and false returned. */
    bool preparePenMotion(double time);

    /** Starts a drag: dragging state and, with an effect, the edit block
     *  blockName on the effect's parameter set. A drag still running (its
     *  pen up was lost) is ended first. */
    void beginDrag(const std::string& blockName);
    /** Ends the drag begun by beginDrag: idle, the kind's handle cleared
     *  (clearDragHandle) and the edit block ended. */
    void finishDrag();
    /** Kinds with a drag handle or mode reset it here. */
    virtual void clearDragHandle() {}

    /** Binds slot to the parameter name of the kind fetched by fetch, while it
     *  is unbound and the name is not empty; a fetch that throws leaves it
     *  null for the next event to try again. */
    template <class T>
    void bindParam(T*& slot, const std::string& name, T* (ParamSet::*fetch)(const std::string&) const) {
        if (slot || !effect || name.empty()) return;
        try {
            slot = (effect->*fetch)(name);
        } catch (const std::exception&) {
            slot = nullptr;
        }
    }

    ImageEffect* effect;  // borrowed; null once forgotten
    int state = kStateIdle;
    double imageWidth = 1920.0;
    double imageHeight = 1080.0;
    OverlayColor color;
    std::string label;
    std::string visibleWhen;
    XMLEffectDefinition::OverlayCoordSystem coordSystem = XMLEffectDefinition::COORD_UV;

  private:
    bool editBlockOpen = false;  // an edit block begun by beginDrag awaits its end
};

}  // namespace OFX
