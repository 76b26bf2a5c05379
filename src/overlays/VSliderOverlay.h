#pragma once

#include <string>

#include "overlays/OverlayBase.h"

namespace OFX {

/** A vertical slider for a double parameter in [0, 1], standing at a fixed
 *  fraction of the canvas width between 10 % and 90 % of its height. The
 *  parameter is required for dragging. */
class VSliderOverlay : public OverlayBase {
  public:
    VSliderOverlay(ImageEffect* effect, const std::string& paramName, float fixedX);

    void draw(OfxDrawContext* context, const DrawArgs& args) override;
    bool penDown(const PenArgs& args) override;
    bool penMotion(const PenArgs& args) override;

    /** The value at time clamped to [0, 1]; 0.5 while unbound. */
    double getValue(double time) const;

  private:
    void bindParams() override;

    std::string paramName;
    float fixedX;                  // fraction of the canvas width
    DoubleParam* param = nullptr;  // borrowed from the effect's parameter set
};

}  // namespace OFX
