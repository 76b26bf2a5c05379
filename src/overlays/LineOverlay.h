#pragma once

#include <string>

#include "overlays/OverlayBase.h"

namespace OFX {

/** A line through a centre at an angle in degrees, always crossing the whole
 *  canvas. Grabbed at its centre it moves the centre parameter; grabbed
 *  anywhere else along it, it rotates the angle parameter. Either parameter
 *  may be missing: a drag then still starts but writes nothing for it. */
class LineOverlay : public OverlayBase {
  public:
    LineOverlay(ImageEffect* effect, const std::string& centerParamName, const std::string& angleParamName);

    void draw(OfxDrawContext* context, const DrawArgs& args) override;
    bool penDown(const PenArgs& args) override;
    bool penMotion(const PenArgs& args) override;
    bool penUp(const PenArgs& args) override;

    /** Degrees at time; 0 while unbound. */
    double getAngle(double time) const;
    /** The points 10 canvas units either side of the centre along the angle. */
    void calculateLineEndpoints(double time, OfxPointD& first, OfxPointD& second);

  private:
    enum Mode : int { MODE_NONE = 0, MODE_ROTATE = 1, MODE_MOVE = 2 };

    void bindParams() override;
    void clearDragHandle() override { dragMode = MODE_NONE; }
    static bool isNearLine(const OfxPointD& pen, const OfxPointD& a, const OfxPointD& b, double tolerance);

    int dragMode = MODE_NONE;  // set with the dragging state
    std::string centerParamName;
    std::string angleParamName;
    Double2DParam* centerParam = nullptr;  // borrowed from the effect's parameter set
    DoubleParam* angleParam = nullptr;     // borrowed
};

}  // namespace OFX
