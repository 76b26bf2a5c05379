/*
 * Draws a draggable handle for a 2D parameter and turns pen events into writes of it. penDown
 * tests the pen against the parameter's current position, copies that position into dragU and
 * dragV and opens the drag; penMotion replaces the pair with the pen position and writes it; penUp
 * closes the drag and writes the pair once more. During a drag, draw takes the position from this
 * pair, not from the parameter. Positions are held normalised and converted to pixels for drawing
 * and hit testing.
 */
#include "overlays/PointOverlay.h"

#include <cmath>

#include "common/AsciiCase.h"

namespace OFX {

namespace {

constexpr double kSize = 15.0;  // screen pixels: the style's unit
constexpr float kLineWidth = 2.0f;
constexpr double kPi = 3.14159265358979323846;

struct StyleName {
    const char* name;
    PointOverlay::Style style;
};

// Names must be lower case here, because parseStyle lowers only the text it is given before
// comparing.
const StyleName kStyleNames[] = {
    {"crosshair", PointOverlay::STYLE_CROSSHAIR},
    {"target", PointOverlay::STYLE_TARGET},
    {"cross", PointOverlay::STYLE_CROSS},
    {"diamond", PointOverlay::STYLE_DIAMOND},
    {"axis", PointOverlay::STYLE_AXIS},
    {"dot", PointOverlay::STYLE_DOT},
    {"sun", PointOverlay::STYLE_SUN},
};

}  // namespace

// Binds nothing: param stays null until bindParams runs.
PointOverlay::PointOverlay(ImageEffect* effectInstance, const std::string& name, Style pointStyle)
    : OverlayBase(effectInstance), paramName(name), style(pointStyle) {}

PointOverlay::Style PointOverlay::parseStyle(const std::string& text) {
    const std::string word = asciiLowerCase(text);
    for (const StyleName& entry : kStyleNames)
        if (word == entry.name) return entry.style;
    return STYLE_CROSSHAIR;
}

void PointOverlay::bindParams() {
    bindParam(param, paramName, &ParamSet::fetchDouble2DParam);
}

// Binds first, so it can be called before any draw or pen event. It reads the parameter even
// during a drag, not dragU and dragV.
void PointOverlay::getPosition(double time, double& u, double& v) {
    bindParams();
    getParam2D(param, time, u, v);
}

void PointOverlay::draw(OfxDrawContext* context, const DrawArgs& args) {
    if (!prepareDraw(context, args.time)) return;
    double u = dragU, v = dragV;
    if (!isDragging()) getParam2D(param, args.time, u, v);
    const OfxPointD p = normalizedToPixel(u, v);
    const OfxPointD& scale = args.pixelScale;

    setDrawColor(context);
    setDrawLineWidth(context, kLineWidth);
    switch (style) {
        case STYLE_TARGET:
            drawTarget(context, p, scale);
            break;
        case STYLE_CROSS:
            drawCross(context, p, scale);
            break;
        case STYLE_DIAMOND:
            drawDiamond(context, p, scale);
            break;
        case STYLE_AXIS:
            drawAxis(context, p, scale);
            break;
        case STYLE_DOT:
            drawDot(context, p, scale);
            break;
        case STYLE_SUN:
            drawSun(context, p, scale);
            break;
        // STYLE_CROSSHAIR has no case of its own and is drawn here.
        default:
            drawCrosshair(context, p, scale);
            break;
    }
    // The label is anchored 22.5 screen pixels below the point, just past the longest glyph, the
    // sun, whose rays reach 21.
    drawLabel(context, p.x, p.y - 1.5 * kSize * scale.y, scale);
}

void PointOverlay::drawCrosshair(OfxDrawContext* context, const OfxPointD& p, const OfxPointD& scale) const {
    drawCross(context, p, scale);
    drawCircle(context, p.x, p.y, 0.7 * kSize, scale);
}

void PointOverlay::drawTarget(OfxDrawContext* context, const OfxPointD& p, const OfxPointD& scale) const {
    drawPlus(context, p, 0.3 * kSize, scale);
    drawCircle(context, p.x, p.y, 0.5 * kSize, scale);
    drawCircle(context, p.x, p.y, kSize, scale);
}

void PointOverlay::drawCross(OfxDrawContext* context, const OfxPointD& p, const OfxPointD& scale) const {
    drawPlus(context, p, kSize, scale);
}

void PointOverlay::drawPlus(OfxDrawContext* context, const OfxPointD& p, double arm,
                            const OfxPointD& scale) const {
    // Multiplying by the pixel scale keeps the size constant on screen: at 2 canvas units per
    // screen pixel, an arm of 15 becomes 30 units.
    const double dx = arm * scale.x, dy = arm * scale.y;
    const OfxPointD lines[4] = {{p.x - dx, p.y}, {p.x + dx, p.y}, {p.x, p.y - dy}, {p.x, p.y + dy}};
    drawPrimitive(context, kOfxDrawPrimitiveLines, lines, 4);
}

void PointOverlay::drawDiamond(OfxDrawContext* context, const OfxPointD& p, const OfxPointD& scale) const {
    const OfxPointD top{p.x, p.y + kSize * scale.y}, right{p.x + kSize * scale.x, p.y};
    const OfxPointD bottom{p.x, p.y - kSize * scale.y}, left{p.x - kSize * scale.x, p.y};
    // Each pair of points is a separate segment, so every corner appears twice to close the four
    // edges.
    const OfxPointD lines[8] = {top, right, right, bottom, bottom, left, left, top};
    drawPrimitive(context, kOfxDrawPrimitiveLines, lines, 8);
}

void PointOverlay::drawAxis(OfxDrawContext* context, const OfxPointD& p, const OfxPointD& scale) const {
    // These lines span the image from 0 to its width and height, so the pixel scale affects only
    // the circle.
    const OfxPointD lines[4] = {{0.0, p.y}, {imageWidth, p.y}, {p.x, 0.0}, {p.x, imageHeight}};
    drawPrimitive(context, kOfxDrawPrimitiveLines, lines, 4);
    drawCircle(context, p.x, p.y, 0.25 * kSize, scale);
}

void PointOverlay::drawDot(OfxDrawContext* context, const OfxPointD& p, const OfxPointD& scale) const {
    drawCircle(context, p.x, p.y, 0.4 * kSize, scale);
}

void PointOverlay::drawSun(OfxDrawContext* context, const OfxPointD& p, const OfxPointD& scale) const {
    drawCircle(context, p.x, p.y, 0.25 * kSize, scale);
    drawCircle(context, p.x, p.y, 0.6 * kSize, scale);
    for (int i = 0; i < 8; ++i) {
        const double angle = 2.0 * kPi * i / 8.0;
        // Scaling each axis here keeps the rays even on screen when the two scales differ; each
        // runs from 11.25 to 21 screen pixels, outside the circle of radius 9.
        const double c = std::cos(angle) * scale.x, s = std::sin(angle) * scale.y;
        const OfxPointD ray[2] = {{p.x + 0.75 * kSize * c, p.y + 0.75 * kSize * s},
                                  {p.x + 1.4 * kSize * c, p.y + 1.4 * kSize * s}};
        drawPrimitive(context, kOfxDrawPrimitiveLines, ray, 2);
    }
}

bool PointOverlay::penDown(const PenArgs& args) {
    if (!preparePenDown(args.time)) return false;
    if (!param) return false;
    double u = 0.5, v = 0.5;
    getParam2D(param, args.time, u, v);
    // A miss returns false, which lets OverlayManager offer the pen to the overlay beneath.
    if (!isNear(args.penPosition, normalizedToPixel(u, v), kHitTolerance)) return false;
    // The pair is set before the drag begins, since draw relies on it from then on. It holds the
    // parameter's position, not the pen's, so a click slightly off centre does not move the point.
    dragU = u;
    dragV = v;
    beginDrag("Drag " + paramName);
    return true;
}

bool PointOverlay::penMotion(const PenArgs& args) {
    if (!isDragging()) return false;
    if (!preparePenMotion(args.time)) return false;
    if (!param) return false;
    const OfxPointD uv = pixelToNormalized(args.penPosition.x, args.penPosition.y);
    dragU = uv.x;
    dragV = uv.y;
    setParam2D(param, args.time, dragU, dragV);
    return true;
}

bool PointOverlay::penUp(const PenArgs& args) {
    if (!isDragging()) return false;
    // Comes before the null check on param, so the drag ends even when there is nothing to write.
    finishDrag();
    // Once more outside the block: a click without motion writes the position
    // it started from.
    if (param) setParam2D(param, args.time, dragU, dragV);
    return true;
}

}  // namespace OFX
