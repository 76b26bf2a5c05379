/*
 * Draws a line with a centre circle, two ticks and a label, and turns pen drags into writes to its
 * centre or angle parameter. Pen down tests the pen against the centre and then the line, and
 * records which was hit as the drag mode. Pen motion reads that mode to decide which parameter to
 * write, and pen up ends the drag. Nothing about the line's position is cached: each event reads
 * the parameters again, so drawing and hit testing follow the current values.
 */
#include "overlays/LineOverlay.h"

#include <algorithm>
#include <cmath>

namespace OFX {

namespace {

constexpr float kLineWidth = 2.0f;
constexpr double kPi = 3.14159265358979323846;
constexpr double kTickDistance = 50.0;  // screen pixels from the centre
constexpr double kTickHalf = 8.0;       // screen pixels
constexpr double kCenterRadius = 5.0;   // screen pixels
// Segments shorter than this (squared, canvas units) are taken as a point.
constexpr double kMinLengthSquared = 0.0001;

}  // namespace

LineOverlay::LineOverlay(ImageEffect* effectInstance, const std::string& centerName,
                         const std::string& angleName)
    : OverlayBase(effectInstance), centerParamName(centerName), angleParamName(angleName) {}

void LineOverlay::bindParams() {
    bindParam(centerParam, centerParamName, &ParamSet::fetchDouble2DParam);
    bindParam(angleParam, angleParamName, &ParamSet::fetchDoubleParam);
}

double LineOverlay::getAngle(double time) const {
    return angleParam ? angleParam->getValueAtTime(time) : 0.0;
}

// Binds the parameters itself because it does not go through a prepare step, but it does not
// refresh the canvas size, so the centre uses the last known one. With the centre at (960, 540)
// and 90 degrees, the points are (960, 530) and (960, 550).
void LineOverlay::calculateLineEndpoints(double time, OfxPointD& first, OfxPointD& second) {
    bindParams();
    const OfxPointD c = getParam2DPixel(centerParam, time);
    const double theta = getAngle(time) * kPi / 180.0;
    first = OfxPointD{c.x - 10.0 * std::cos(theta), c.y - 10.0 * std::sin(theta)};
    second = OfxPointD{c.x + 10.0 * std::cos(theta), c.y + 10.0 * std::sin(theta)};
}

// Projects the pen onto the segment, clamps the result to its ends and measures the distance to
// that point. For a (0, 0), b (100, 0) and tolerance 25, a pen at (50, 20) gives t 0.5 and
// distance 20, a hit; a pen at (130, 0) clamps t to 1 and misses at 30.
bool LineOverlay::isNearLine(const OfxPointD& pen, const OfxPointD& a, const OfxPointD& b, double tolerance) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double lengthSquared = dx * dx + dy * dy;
    // The negated test also sends a NaN length here, and it keeps a zero length out of the
    // division below.
    if (!(lengthSquared >= kMinLengthSquared)) return std::hypot(pen.x - a.x, pen.y - a.y) <= tolerance;
    const double t = std::max(0.0, std::min(1.0, ((pen.x - a.x) * dx + (pen.y - a.y) * dy) / lengthSquared));
    return std::hypot(pen.x - (a.x + t * dx), pen.y - (a.y + t * dy)) <= tolerance;
}

void LineOverlay::draw(OfxDrawContext* context, const DrawArgs& args) {
    if (!prepareDraw(context, args.time)) return;
    const OfxPointD c = getParam2DPixel(centerParam, args.time);
    const double theta = getAngle(args.time) * kPi / 180.0;
    const double cosA = std::cos(theta), sinA = std::sin(theta);
    // The canvas diagonal, about 2203 for 1920 by 1080, is enough to pass every edge from a centre
    // inside the canvas at any angle.
    const double reach = std::hypot(imageWidth, imageHeight);
    const double sx = args.pixelScale.x, sy = args.pixelScale.y;

    setDrawColor(context);
    setDrawLineWidth(context, kLineWidth);
    drawLine(context, c.x - reach * cosA, c.y - reach * sinA, c.x + reach * cosA, c.y + reach * sinA,
             args.pixelScale);
    // One tick on each side of the centre, along the perpendicular (-sin, cos). Both axes use the
    // x scale, so the ticks stay at right angles to the line when the two scales differ. At angle
    // 0, scale 1 and centre (960, 540), they stand at x 910 and 1010, from y 532 to 548.
    for (int m = -1; m <= 1; m += 2) {
        const OfxPointD q{c.x + m * kTickDistance * sx * cosA, c.y + m * kTickDistance * sx * sinA};
        const double nx = -sinA * kTickHalf * sx, ny = cosA * kTickHalf * sx;
        drawLine(context, q.x - nx, q.y - ny, q.x + nx, q.y + ny, args.pixelScale);
    }
    drawCircle(context, c.x, c.y, kCenterRadius, args.pixelScale);
    drawLabel(context, c.x + 15.0 * sx, c.y + 15.0 * sy, args.pixelScale);
}

bool LineOverlay::penDown(const PenArgs& args) {
    if (!preparePenDown(args.time)) return false;
    const OfxPointD c = getParam2DPixel(centerParam, args.time);
    const double theta = getAngle(args.time) * kPi / 180.0;
    const double reach = std::hypot(imageWidth, imageHeight);
    const OfxPointD a{c.x - reach * std::cos(theta), c.y - reach * std::sin(theta)};
    const OfxPointD b{c.x + reach * std::cos(theta), c.y + reach * std::sin(theta)};
    // The centre is tested first because it lies on the line: in the other order the line test
    // would take every hit close to it.
    if (isNear(args.penPosition, c, kHitTolerance)) {
        dragMode = MODE_MOVE;
        beginDrag("Drag line center");
    } else if (isNearLine(args.penPosition, a, b, kHitTolerance)) {
        dragMode = MODE_ROTATE;
        beginDrag("Rotate line");
    } else {
        return false;
    }
    return true;
}

bool LineOverlay::penMotion(const PenArgs& args) {
    if (dragMode == MODE_NONE) return false;
    if (!preparePenMotion(args.time)) return false;
    if (dragMode == MODE_ROTATE && angleParam) {
        const OfxPointD c = getParam2DPixel(centerParam, args.time);
        // The angle runs from the centre to the pen, whichever half was grabbed. Holding the left
        // half of a level line gives 180 rather than 0, which draws the same line.
        double degrees = std::atan2(args.penPosition.y - c.y, args.penPosition.x - c.x) * 180.0 / kPi;
        while (degrees > 180.0) degrees -= 360.0;
        while (degrees < -180.0) degrees += 360.0;
        angleParam->setValue(degrees);
        return true;
    }
    if (dragMode == MODE_MOVE && centerParam) {
        // The centre goes to the pen itself, without an offset from pen down. On a 1920 by 1080
        // canvas a pen at (480, 270) becomes (0.25, 0.25).
        const OfxPointD uv = pixelToNormalized(args.penPosition.x, args.penPosition.y);
        setParam2D(centerParam, args.time, uv.x, uv.y);
        return true;
    }
    // Reached when the parameter of the current mode is unbound; the drag goes on until pen up.
    return false;
}

bool LineOverlay::penUp(const PenArgs&) {
    if (dragMode == MODE_NONE) return false;
    finishDrag();
    return true;
}

}  // namespace OFX
