#pragma once

// The legacy centre crosshair: a single draggable point bound to a 2D double
// parameter named "center", attached at describe to effects that declare no
// overlays but have such a parameter.
//
// Coordinates: "center" holds normalised image coordinates (0 to 1 across
// the canvas, no coordinate system applies); pen positions and shapes are
// canvas coordinates, the canvas spanning 0 to imageWidth by 0 to
// imageHeight. Unlike the definition's overlays, a drag opens no edit block:
// every pen motion is a separate parameter change for the host.
//
// When the effect is destroyed before the interact, the interact forgets it,
// its parameter and a drag in progress.
//
// Threads: host interact thread only.

#include "ofxsImageEffect.h"
#include "ofxsInteract.h"
#include "ofxsParam.h"

namespace OFX {

class PointOverlayInteract;

class PointOverlayDescriptor
    : public DefaultEffectOverlayDescriptor<PointOverlayDescriptor, PointOverlayInteract> {};

class PointOverlayInteract : public OverlayInteract {
  public:
    PointOverlayInteract(OfxInteractHandle handle, ImageEffect* effect);
    ~PointOverlayInteract() override;

    bool draw(const DrawArgs& args) override;
    bool penMotion(const PenArgs& args) override;
    bool penDown(const PenArgs& args) override;
    bool penUp(const PenArgs& args) override;
    void gainFocus(const FocusArgs& args) override;
    void loseFocus(const FocusArgs& args) override;

  protected:
    void effectDetached() override;

  private:
    /** Canvas size from the "Source" clip's region of definition at time;
     *  kept when the clip is missing, not connected or a host call fails. */
    void updateImageDimensions(double time);
    /** Binds "center" while unbound; a failed fetch is tried again later. */
    void ensureCenterParam();
    OfxPointD normalizedToPixel(double u, double v) const;
    /** An axis whose canvas size is not positive gives 0.5. */
    OfxPointD pixelToNormalized(double x, double y) const;
    /** The centre at time in canvas coordinates; the canvas centre while unbound. */
    OfxPointD centerPosition(double time) const;
    static bool isNearCrosshair(const OfxPointD& pen, const OfxPointD& crosshair);
    void drawCrosshair(const DrawContext& context, const OfxPointD& position, const OfxPointD& pixelScale,
                       bool highlighted) const;

    ImageEffect* effect;                   // borrowed; null once the effect is destroyed
    Double2DParam* centerParam = nullptr;  // borrowed from the effect's parameter set
    bool dragging = false;
    double imageWidth = 1920.0;
    double imageHeight = 1080.0;
};

}  // namespace OFX
