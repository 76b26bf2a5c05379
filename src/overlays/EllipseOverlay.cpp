/*
 * Draws an ellipse with two ticks, at its right and upper extremes, and turns a drag of either
 * tick into a new radius. Radii are stored as fractions of the shorter image side and multiplied
 * by it for drawing and hit testing, then divided by it again when dragging. penDown chooses the
 * handle, penMotion acts only while one is chosen, and penUp ends the drag.
 */
#include "overlays/EllipseOverlay.h"

#include <algorithm>
#include <cmath>

namespace OFX {

namespace {

constexpr float kOutlineWidth = 1.5f;
constexpr float kTickWidth = 2.5f;
constexpr double kPi = 3.14159265358979323846;
// Each segment spans 7.5 degrees.
constexpr int kSegments = 48;
constexpr double kTickSize = 12.0;   // screen pixels outwards
constexpr double kTickInside = 0.3;  // of the size, inwards
constexpr double kMinRadius = 0.01;
constexpr double kMaxRadius = 1.0;

}  // namespace

EllipseOverlay::EllipseOverlay(ImageEffect* effectInstance, const std::string& radiiName,
                               const std::string& centerName)
    : OverlayBase(effectInstance), radiiParamName(radiiName), centerParamName(centerName) {}

void EllipseOverlay::bindParams() {
    bindParam(radiiParam, radiiParamName, &ParamSet::fetchDouble2DParam);
    bindParam(centerParam, centerParamName, &ParamSet::fetchDouble2DParam);
}

OfxPointD EllipseOverlay::getRadii(double time) const {
    return radiiParam ? radiiParam->getValueAtTime(time) : OfxPointD{0.1, 0.1};
}

void EllipseOverlay::draw(OfxDrawContext* context, const DrawArgs& args) {
    if (!prepareDraw(context, args.time)) return;
    const OfxPointD c = getParam2DPixel(centerParam, args.time);
    // The shorter side scales both radii, so equal values give a circle on any aspect ratio: 0.1
    // on 1920x1080 is 108 pixels each way.
    const double extent = std::min(imageWidth, imageHeight);
    const OfxPointD radii = getRadii(args.time);
    const double rx = radii.x * extent, ry = radii.y * extent;

    setDrawColor(context);
    setDrawLineWidth(context, kOutlineWidth);
    drawEllipse(context, c, rx, ry);
    setDrawLineWidth(context, kTickWidth);
    drawTick(context, OfxPointD{c.x + rx, c.y}, true, args.pixelScale);
    drawTick(context, OfxPointD{c.x, c.y + ry}, false, args.pixelScale);
    // Placed beyond the extreme opposite the Y tick, so the label and that handle stay apart; the
    // gap is 15 screen pixels at any zoom.
    drawLabel(context, c.x, c.y - ry - 15.0 * args.pixelScale.y, args.pixelScale);
}

void EllipseOverlay::drawEllipse(OfxDrawContext* context, const OfxPointD& center, double rx,
                                 double ry) const {
    // The line primitive takes points in pairs, so inner vertices appear twice, as the end of one
    // segment and the start of the next: 96 points for 48 segments.
    OfxPointD points[2 * kSegments];
    for (int i = 0; i < kSegments; ++i) {
        const double a0 = 2.0 * kPi * i / kSegments, a1 = 2.0 * kPi * (i + 1) / kSegments;
        points[2 * i] = OfxPointD{center.x + rx * std::cos(a0), center.y + ry * std::sin(a0)};
        points[2 * i + 1] = OfxPointD{center.x + rx * std::cos(a1), center.y + ry * std::sin(a1)};
    }
    drawPrimitive(context, kOfxDrawPrimitiveLines, points, 2 * kSegments);
}

// A short line through the handle along its axis, reaching further outwards
// than inwards.
void EllipseOverlay::drawTick(OfxDrawContext* context, const OfxPointD& at, bool horizontal,
                              const OfxPointD& scale) const {
    // Multiplying by the pixel scale keeps the tick the same size on screen at any zoom: 12 pixels
    // outwards and 3.6 inwards.
    if (horizontal)
        drawLine(context, at.x - kTickInside * kTickSize * scale.x, at.y, at.x + kTickSize * scale.x, at.y,
                 scale);
    else
        drawLine(context, at.x, at.y - kTickInside * kTickSize * scale.y, at.x, at.y + kTickSize * scale.y,
                 scale);
}

bool EllipseOverlay::penDown(const PenArgs& args) {
    if (!preparePenDown(args.time)) return false;
    if (!radiiParam || !centerParam) return false;
    const OfxPointD c = getParam2DPixel(centerParam, args.time);
    const double extent = std::min(imageWidth, imageHeight);
    const OfxPointD radii = getRadii(args.time);
    // X is tested first, so it wins when small radii bring both ticks within reach of the pen.
    // Only the two drawn ticks respond, not their mirror positions.
    if (isNear(args.penPosition, OfxPointD{c.x + radii.x * extent, c.y}, kHitTolerance)) {
        dragHandle = HANDLE_X;
        beginDrag("Drag ellipse X");
    } else if (isNear(args.penPosition, OfxPointD{c.x, c.y + radii.y * extent}, kHitTolerance)) {
        dragHandle = HANDLE_Y;
        beginDrag("Drag ellipse Y");
    } else {
        return false;
    }
    return true;
}

bool EllipseOverlay::penMotion(const PenArgs& args) {
    if (dragHandle == HANDLE_NONE) return false;
    if (!preparePenMotion(args.time)) return false;
    if (!radiiParam || !centerParam) return false;
    const double extent = std::min(imageWidth, imageHeight);
    // Guards the divisions below; written this way, it rejects NaN as well as zero.
    if (!(extent > 0)) return false;
    const OfxPointD c = getParam2DPixel(centerParam, args.time);
    // Both radii are read because setValue writes the pair; the axis not being dragged goes back
    // unchanged.
    OfxPointD radii = getRadii(args.time);
    if (dragHandle == HANDLE_X)
        radii.x = std::max(kMinRadius, std::min(kMaxRadius, std::fabs(args.penPosition.x - c.x) / extent));
    else
        radii.y = std::max(kMinRadius, std::min(kMaxRadius, std::fabs(args.penPosition.y - c.y) / extent));
    // The absolute distance keeps the radius positive when the pen crosses the centre. With a
    // shorter side of 1080, a pen 270 pixels away stores 0.25, and one on the centre stores the
    // minimum 0.01.
    radiiParam->setValue(radii.x, radii.y);
    return true;
}

bool EllipseOverlay::penUp(const PenArgs&) {
    if (dragHandle == HANDLE_NONE) return false;
    finishDrag();
    return true;
}

}  // namespace OFX
