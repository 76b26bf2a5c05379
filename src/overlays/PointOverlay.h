#pragma once

#include <string>

#include "overlays/OverlayBase.h"

namespace OFX {

/** A position handle bound to a 2D double parameter, drawn in one of seven
 *  styles. The parameter is required for dragging; the drag writes the pen
 *  position unclamped, so the point may leave the image. */
class PointOverlay : public OverlayBase {
  public:
    enum Style : int {
        STYLE_CROSSHAIR = 0,
        STYLE_TARGET = 1,
        STYLE_CROSS = 2,
        STYLE_DIAMOND = 3,
        STYLE_AXIS = 4,
        STYLE_DOT = 5,
        STYLE_SUN = 6,
    };

    PointOverlay(ImageEffect* effect, const std::string& paramName, Style style);

    /** The definition's style word in any case; empty or unknown: crosshair. */
    static Style parseStyle(const std::string& text);

    void draw(OfxDrawContext* context, const DrawArgs& args) override;
    bool penDown(const PenArgs& args) override;
    bool penMotion(const PenArgs& args) override;
    bool penUp(const PenArgs& args) override;

    /** Binds the parameter and reads its normalised position at time. */
    void getPosition(double time, double& u, double& v);

  private:
    void bindParams() override;
    void drawCrosshair(OfxDrawContext* context, const OfxPointD& p, const OfxPointD& scale) const;
    void drawTarget(OfxDrawContext* context, const OfxPointD& p, const OfxPointD& scale) const;
    void drawCross(OfxDrawContext* context, const OfxPointD& p, const OfxPointD& scale) const;
    /** A horizontal and a vertical line through p, each arm screen pixels to
     *  either side. */
    void drawPlus(OfxDrawContext* context, const OfxPointD& p, double arm, const OfxPointD& scale) const;
    void drawDiamond(OfxDrawContext* context, const OfxPointD& p, const OfxPointD& scale) const;
    void drawAxis(OfxDrawContext* context, const OfxPointD& p, const OfxPointD& scale) const;
    void drawDot(OfxDrawContext* context, const OfxPointD& p, const OfxPointD& scale) const;
    void drawSun(OfxDrawContext* context, const OfxPointD& p, const OfxPointD& scale) const;

    std::string paramName;
    Style style;
    Double2DParam* param = nullptr;  // borrowed from the effect's parameter set
    // The position during a drag, normalised; drawn in place of the parameter.
    double dragU = 0.5;
    double dragV = 0.5;
};

}  // namespace OFX
