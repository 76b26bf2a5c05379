#pragma once

#include <string>

#include "overlays/OverlayBase.h"

namespace OFX {

/** An axis-aligned ellipse around a centre; its radii a 2D double parameter
 *  used as stored (fractions of the canvas's shorter side), each dragged by
 *  its own tick. Radii and centre are both required for dragging. */
class EllipseOverlay : public OverlayBase {
  public:
    EllipseOverlay(ImageEffect* effect, const std::string& radiiParamName,
                   const std::string& centerParamName);

    void draw(OfxDrawContext* context, const DrawArgs& args) override;
    bool penDown(const PenArgs& args) override;
    bool penMotion(const PenArgs& args) override;
    bool penUp(const PenArgs& args) override;

    /** The stored radii at time; (0.1, 0.1) while unbound. */
    OfxPointD getRadii(double time) const;

  private:
    enum Handle : int { HANDLE_NONE = 0, HANDLE_X = 1, HANDLE_Y = 2 };

    void bindParams() override;
    void clearDragHandle() override { dragHandle = HANDLE_NONE; }
    void drawEllipse(OfxDrawContext* context, const OfxPointD& center, double rx, double ry) const;
    void drawTick(OfxDrawContext* context, const OfxPointD& at, bool horizontal,
                  const OfxPointD& scale) const;

    std::string radiiParamName;
    std::string centerParamName;
    Double2DParam* radiiParam = nullptr;   // borrowed from the effect's parameter set
    Double2DParam* centerParam = nullptr;  // borrowed
    int dragHandle = HANDLE_NONE;          // set with the dragging state
};

}  // namespace OFX
