/*
 * Draws a ring with a square handle and turns a drag on the ring into a new radius value. Drawing
 * and both pen steps begin with a preparation call from the base class and stop if it declines.
 * The stored radius is a fraction of the shorter canvas side, so draw and penDown multiply by that
 * side while penMotion divides by it.
 */
#include "overlays/RadiusOverlay.h"

#include <algorithm>
#include <cmath>

namespace OFX {

namespace {

constexpr float kLineWidth = 2.0f;
constexpr double kHandleHalf = 4.0;  // screen pixels
// These limits apply to dragged values; getRadius returns a stored value outside them unchanged.
constexpr double kMinRadius = 0.001;
constexpr double kMaxRadius = 1.0;

}  // namespace

RadiusOverlay::RadiusOverlay(ImageEffect* effectInstance, const std::string& radiusName,
                             const std::string& centerName)
    : OverlayBase(effectInstance), radiusParamName(radiusName), centerParamName(centerName) {}

void RadiusOverlay::bindParams() {
    bindParam(radiusParam, radiusParamName, &ParamSet::fetchDoubleParam);
    bindParam(centerParam, centerParamName, &ParamSet::fetchDouble2DParam);
}

double RadiusOverlay::getRadius(double time) const {
    return radiusParam ? radiusParam->getValueAtTime(time) : 0.1;
}

bool RadiusOverlay::isNearCircleEdge(const OfxPointD& pen, const OfxPointD& center, double radius,
                                     double tolerance) {
    // What counts is the distance from the ring, not from the centre: with radius 100 and
    // tolerance 10, a pen 90 to 110 units from the centre hits.
    const double distance = std::hypot(pen.x - center.x, pen.y - center.y);
    return std::fabs(distance - radius) <= tolerance;
}

void RadiusOverlay::draw(OfxDrawContext* context, const DrawArgs& args) {
    if (!prepareDraw(context, args.time)) return;
    const OfxPointD c = getParam2DPixel(centerParam, args.time);
    const double r = std::min(imageWidth, imageHeight) * getRadius(args.time);
    const double sx = args.pixelScale.x, sy = args.pixelScale.y;

    setDrawColor(context);
    setDrawLineWidth(context, kLineWidth);
    const OfxPointD circle[2] = {{c.x - r, c.y - r}, {c.x + r, c.y + r}};
    drawPrimitive(context, kOfxDrawPrimitiveEllipse, circle, 2);
    // The handle is a square: both of its sides follow the horizontal scale.
    const OfxPointD handle[2] = {{c.x + r - kHandleHalf * sx, c.y - kHandleHalf * sx},
                                 {c.x + r + kHandleHalf * sx, c.y + kHandleHalf * sx}};
    drawPrimitive(context, kOfxDrawPrimitiveRectangle, handle, 2);
    drawLabel(context, c.x, c.y + r + 20.0 * sy, args.pixelScale);
}

bool RadiusOverlay::penDown(const PenArgs& args) {
    if (!preparePenDown(args.time)) return false;
    // An unbound radius still draws as a ring of 0.1, but there is no parameter for a drag to
    // write.
    if (!radiusParam) return false;
    const OfxPointD c = getParam2DPixel(centerParam, args.time);
    const double r = std::min(imageWidth, imageHeight) * getRadius(args.time);
    if (!isNearCircleEdge(args.penPosition, c, r, kHitTolerance)) return false;
    beginDrag("Drag radius");
    return true;
}

bool RadiusOverlay::penMotion(const PenArgs& args) {
    if (!isDragging()) return false;
    if (!preparePenMotion(args.time)) return false;
    if (!radiusParam) return false;
    const double extent = std::min(imageWidth, imageHeight);
    // The negated form also rejects a NaN extent, which a test for zero or less would let through
    // to the division.
    if (!(extent > 0)) return false;
    const OfxPointD c = getParam2DPixel(centerParam, args.time);
    const double distance = std::hypot(args.penPosition.x - c.x, args.penPosition.y - c.y);
    // With a shorter side of 1080, a pen 270 units from the centre stores 0.25. A pen right on the
    // centre stores 0.001, so the ring never shrinks to nothing by dragging.
    const double radius = std::max(kMinRadius, std::min(kMaxRadius, distance / extent));
    radiusParam->setValue(radius);
    return true;
}

}  // namespace OFX
