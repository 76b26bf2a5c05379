#pragma once

#include <string>

#include "overlays/OverlayBase.h"

namespace OFX {

/** A ring around a centre, its radius a double parameter (a fraction of the
 *  canvas's shorter side) dragged from anywhere on the ring. The radius
 *  parameter is required for dragging; the centre is optional. */
class RadiusOverlay : public OverlayBase {
  public:
    RadiusOverlay(ImageEffect* effect, const std::string& radiusParamName,
                  const std::string& centerParamName);

    void draw(OfxDrawContext* context, const DrawArgs& args) override;
    bool penDown(const PenArgs& args) override;
    bool penMotion(const PenArgs& args) override;

    /** The radius at time as stored; 0.1 while unbound. */
    double getRadius(double time) const;

  private:
    void bindParams() override;
    static bool isNearCircleEdge(const OfxPointD& pen, const OfxPointD& center, double radius,
                                 double tolerance);

    std::string radiusParamName;
    std::string centerParamName;
    DoubleParam* radiusParam = nullptr;    // borrowed from the effect's parameter set
    Double2DParam* centerParam = nullptr;  // borrowed
};

}  // namespace OFX
