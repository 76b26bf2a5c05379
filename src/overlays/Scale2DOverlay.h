#pragma once

#include <string>

#include "overlays/OverlayBase.h"

namespace OFX {

/** A box around a centre whose half sizes are a 2D double parameter
 *  (fractions of the canvas width and height), with handles on its right
 *  edge, top edge and top-right corner. Scale and centre are used as stored,
 *  whatever the coordinate system. The scale is required for dragging. */
class Scale2DOverlay : public OverlayBase {
  public:
    Scale2DOverlay(ImageEffect* effect, const std::string& scaleParamName,
                   const std::string& centerParamName);

    void draw(OfxDrawContext* context, const DrawArgs& args) override;
    bool penDown(const PenArgs& args) override;
    bool penMotion(const PenArgs& args) override;

    /** The stored centre at time, not converted; (0.5, 0.5) while unbound. */
    OfxPointD getCenterPosition(double time) const;
    /** The stored scale at time; (0.2, 0.2) while unbound. */
    OfxPointD getScale(double time) const;

  private:
    enum Handle : int { HANDLE_NONE = 0, HANDLE_X = 1, HANDLE_Y = 2, HANDLE_CORNER = 3 };

    void bindParams() override;
    void clearDragHandle() override { dragHandle = HANDLE_NONE; }

    std::string scaleParamName;
    std::string centerParamName;
    Double2DParam* scaleParam = nullptr;   // borrowed from the effect's parameter set
    Double2DParam* centerParam = nullptr;  // borrowed
    int dragHandle = HANDLE_NONE;          // set with the dragging state
};

}  // namespace OFX
