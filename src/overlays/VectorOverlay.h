#pragma once

#include <string>

#include "overlays/OverlayBase.h"

namespace OFX {

/** An arrow from a centre: its direction a double parameter in degrees, its
 *  length a double parameter (a fraction of the canvas's shorter side) or a
 *  fixed length. Dragging the head or the outer part of the shaft turns it
 *  and, when the magnitude is bound, resizes it. The direction is required
 *  for dragging; centre and magnitude are optional. */
class VectorOverlay : public OverlayBase {
  public:
    VectorOverlay(ImageEffect* effect, const std::string& directionParamName,
                  const std::string& centerParamName, const std::string& magnitudeParamName,
                  float fixedMagnitude);

    void draw(OfxDrawContext* context, const DrawArgs& args) override;
    bool penDown(const PenArgs& args) override;
    bool penMotion(const PenArgs& args) override;

    /** Degrees at time; 0 while unbound. */
    double getDirection(double time) const;
    /** Fraction of min(width, height) at time; fixedMagnitude while unbound. */
    double getMagnitude(double time) const;

  private:
    void bindParams() override;
    void drawArrowHead(OfxDrawContext* context, const OfxPointD& tip, double theta,
                       const OfxPointD& scale) const;

    std::string directionParamName;
    std::string centerParamName;
    std::string magnitudeParamName;
    float fixedMagnitude;
    DoubleParam* directionParam = nullptr;  // borrowed from the effect's parameter set
    Double2DParam* centerParam = nullptr;   // borrowed
    DoubleParam* magnitudeParam = nullptr;  // borrowed
};

}  // namespace OFX
