/*
 * Draws an arrow from a centre and lets the pen turn and resize it. draw and penDown both go from
 * stored degrees and magnitude to an offset in canvas units, the magnitude being scaled by the
 * shorter canvas side. penMotion goes the other way, taking angle and length from the pen's offset
 * to the centre. It writes the direction first and then the magnitude, if that parameter is bound.
 */
#include "overlays/VectorOverlay.h"

#include <algorithm>
#include <cmath>

namespace OFX {

namespace {

constexpr float kLineWidth = 2.0f;
constexpr double kPi = 3.14159265358979323846;
constexpr double kHeadSize = 12.0;       // screen pixels
constexpr double kHeadSpread = 25.0;     // degrees either side of the shaft
constexpr double kCenterRadius = 4.0;    // screen pixels
constexpr double kShaftGrabStart = 0.3;  // the inner part of the shaft is no handle
// Limits for a dragged length; a stored or fixed magnitude is drawn without them.
constexpr double kMinMagnitude = 0.01;
constexpr double kMaxMagnitude = 1.0;

}  // namespace

VectorOverlay::VectorOverlay(ImageEffect* effectInstance, const std::string& directionName,
                             const std::string& centerName, const std::string& magnitudeName, float magnitude)
    : OverlayBase(effectInstance),
      directionParamName(directionName),
      centerParamName(centerName),
      magnitudeParamName(magnitudeName),
      fixedMagnitude(magnitude) {}

void VectorOverlay::bindParams() {
    bindParam(directionParam, directionParamName, &ParamSet::fetchDoubleParam);
    bindParam(centerParam, centerParamName, &ParamSet::fetchDouble2DParam);
    bindParam(magnitudeParam, magnitudeParamName, &ParamSet::fetchDoubleParam);
}

double VectorOverlay::getDirection(double time) const {
    return directionParam ? directionParam->getValueAtTime(time) : 0.0;
}

double VectorOverlay::getMagnitude(double time) const {
    return magnitudeParam ? magnitudeParam->getValueAtTime(time) : fixedMagnitude;
}

void VectorOverlay::draw(OfxDrawContext* context, const DrawArgs& args) {
    if (!prepareDraw(context, args.time)) return;
    const OfxPointD c = getParam2DPixel(centerParam, args.time);
    const double length = std::min(imageWidth, imageHeight) * getMagnitude(args.time);
    // The trigonometric functions need radians. Zero degrees points along positive x and 90 along
    // positive y.
    const double theta = getDirection(args.time) * kPi / 180.0;
    const OfxPointD tip{c.x + length * std::cos(theta), c.y + length * std::sin(theta)};

    setDrawColor(context);
    setDrawLineWidth(context, kLineWidth);
    drawLine(context, c.x, c.y, tip.x, tip.y, args.pixelScale);
    drawArrowHead(context, tip, theta, args.pixelScale);
    drawCircle(context, c.x, c.y, kCenterRadius, args.pixelScale);
    drawLabel(context, tip.x + 10.0 * args.pixelScale.x, tip.y, args.pixelScale);
}

// Both barbs scale with the horizontal pixel scale on both axes.
void VectorOverlay::drawArrowHead(OfxDrawContext* context, const OfxPointD& tip, double theta,
                                  const OfxPointD& scale) const {
    const double size = kHeadSize * scale.x;
    const double spread = kHeadSpread * kPi / 180.0;
    // Adding half a turn points back along the shaft, and the spread opens the barbs to either
    // side: for a direction of 0 they point at 155 and 205 degrees.
    const double a1 = theta + kPi - spread, a2 = theta + kPi + spread;
    // The tip appears twice because each pair of points is a separate segment.
    const OfxPointD lines[4] = {tip,
                                {tip.x + size * std::cos(a1), tip.y + size * std::sin(a1)},
                                tip,
                                {tip.x + size * std::cos(a2), tip.y + size * std::sin(a2)}};
    drawPrimitive(context, kOfxDrawPrimitiveLines, lines, 4);
}

bool VectorOverlay::penDown(const PenArgs& args) {
    if (!preparePenDown(args.time)) return false;
    if (!directionParam) return false;
    const OfxPointD c = getParam2DPixel(centerParam, args.time);
    const double length = std::min(imageWidth, imageHeight) * getMagnitude(args.time);
    const double theta = getDirection(args.time) * kPi / 180.0;
    const double dx = length * std::cos(theta), dy = length * std::sin(theta);
    const OfxPointD& pen = args.penPosition;
    const double sx = args.pixelScale.x;

    // The head, a little inside the tip.
    const OfxPointD head{c.x + dx - 0.5 * kHeadSize * sx * std::cos(theta),
                         c.y + dy - 0.5 * kHeadSize * sx * std::sin(theta)};
    // The head's size is added to the tolerance, so the target is a circle that grows in canvas
    // units as the view is zoomed out.
    bool hit = std::hypot(pen.x - head.x, pen.y - head.y) <= kHitTolerance + kHeadSize * sx;
    // The outer part of the shaft. A vector of no length has no shaft: the
    // projection would divide by zero.
    const double lengthSquared = dx * dx + dy * dy;
    // A negative magnitude gives a negative length and skips the shaft test too, leaving the head
    // as the sole handle.
    if (!hit && length > 0 && lengthSquared > 0) {
        const double t =
            std::max(0.0, std::min(1.0, ((pen.x - c.x) * dx + (pen.y - c.y) * dy) / lengthSquared));
        // t is the pen's projection on the shaft, 0 at the centre and 1 at the tip. For an arrow
        // of (100, 0), a pen offset of (50, 5) gives 0.5 and is compared with the point (50, 0),
        // while (20, 0) gives 0.2 and is too far in to grab.
        if (t > kShaftGrabStart) hit = isNear(pen, OfxPointD{c.x + t * dx, c.y + t * dy}, kHitTolerance);
    }
    if (!hit) return false;
    beginDrag("Drag vector");
    return true;
}

bool VectorOverlay::penMotion(const PenArgs& args) {
    if (!isDragging()) return false;
    if (!preparePenMotion(args.time)) return false;
    if (!directionParam) return false;
    const OfxPointD c = getParam2DPixel(centerParam, args.time);
    const double dx = args.penPosition.x - c.x, dy = args.penPosition.y - c.y;
    // atan2 gives -180 to 180, and the loops bring that to 0 or more and below 360: -90 becomes
    // 270. The second loop matters for a tiny negative angle, which can round to exactly 360 when
    // 360 is added. A pen exactly on the centre gives 0.
    double degrees = std::atan2(dy, dx) * 180.0 / kPi;
    while (degrees < 0.0) degrees += 360.0;
    while (degrees >= 360.0) degrees -= 360.0;
    directionParam->setValue(degrees);
    const double extent = std::min(imageWidth, imageHeight);
    // An unbound magnitude or an empty canvas skips the length alone; the direction has already
    // been written.
    if (magnitudeParam && extent > 0) {
        const double magnitude = std::hypot(dx, dy) / extent;
        // With a shorter side of 1080, a pen 540 units away stores 0.5. The lower limit keeps the
        // arrow from collapsing to no length when the pen reaches the centre.
        magnitudeParam->setValue(std::max(kMinMagnitude, std::min(kMaxMagnitude, magnitude)));
    }
    return true;
}

}  // namespace OFX
