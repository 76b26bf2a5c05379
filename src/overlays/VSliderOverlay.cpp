/*
 * Draws a vertical track with three ticks and a handle, and maps the pen's height along the track
 * to a parameter value. draw, penDown and penMotion derive the track's ends from the current
 * canvas height in the same way, so the picture, the hit area and the written value agree. The
 * value runs from 0 at the bottom end to 1 at the top.
 */
#include "overlays/VSliderOverlay.h"

#include <algorithm>
#include <cmath>

namespace OFX {

namespace {

constexpr float kLineWidth = 2.0f;
constexpr double kBottom = 0.1;        // of the canvas height
constexpr double kTop = 0.9;           // of the canvas height
constexpr double kTickHalf = 8.0;      // screen pixels
constexpr double kMiddleTick = 0.7;    // of the end ticks
constexpr double kHandleHalfW = 12.0;  // screen pixels
constexpr double kHandleHalfH = 6.0;   // screen pixels

double clampUnit(double value) {
    return std::max(0.0, std::min(1.0, value));
}

}  // namespace

VSliderOverlay::VSliderOverlay(ImageEffect* effectInstance, const std::string& name, float x)
    : OverlayBase(effectInstance), paramName(name), fixedX(x) {}

void VSliderOverlay::bindParams() {
    bindParam(param, paramName, &ParamSet::fetchDoubleParam);
}

double VSliderOverlay::getValue(double time) const {
    // Clamping on reading keeps the handle on the track even when the stored value lies outside
    // the range.
    return param ? clampUnit(param->getValueAtTime(time)) : 0.5;
}

void VSliderOverlay::draw(OfxDrawContext* context, const DrawArgs& args) {
    if (!prepareDraw(context, args.time)) return;
    const double x = imageWidth * fixedX;
    const double bottom = kBottom * imageHeight, top = kTop * imageHeight;
    // On a canvas 1000 high the track runs from 100 to 900, so a value of 0.25 puts the handle at
    // 300.
    const double y = bottom + getValue(args.time) * (top - bottom);
    const double sx = args.pixelScale.x, sy = args.pixelScale.y;
    const double middle = bottom + 0.5 * (top - bottom);

    setDrawColor(context);
    setDrawLineWidth(context, kLineWidth);
    drawLine(context, x, bottom, x, top, args.pixelScale);
    drawLine(context, x - kTickHalf * sx, bottom, x + kTickHalf * sx, bottom, args.pixelScale);
    const double m = kMiddleTick * kTickHalf * sx;
    drawLine(context, x - m, middle, x + m, middle, args.pixelScale);
    drawLine(context, x - kTickHalf * sx, top, x + kTickHalf * sx, top, args.pixelScale);
    const OfxPointD handle[2] = {{x - kHandleHalfW * sx, y - kHandleHalfH * sy},
                                 {x + kHandleHalfW * sx, y + kHandleHalfH * sy}};
    drawPrimitive(context, kOfxDrawPrimitiveRectangle, handle, 2);
    drawLabel(context, x, top + 15.0 * sy, args.pixelScale);
}

bool VSliderOverlay::penDown(const PenArgs& args) {
    if (!preparePenDown(args.time)) return false;
    if (!param) return false;
    const double x = imageWidth * fixedX;
    const double bottom = kBottom * imageHeight, top = kTop * imageHeight;
    const OfxPointD& pen = args.penPosition;
    // Anywhere along the track, not only on the handle.
    if (std::fabs(pen.x - x) > kHitTolerance || pen.y < bottom - kHitTolerance || pen.y > top + kHitTolerance)
        return false;
    // Pressing alone does not change the value; the first motion does, and the handle then jumps
    // to the pen's height.
    beginDrag("Drag slider");
    return true;
}

bool VSliderOverlay::penMotion(const PenArgs& args) {
    if (!isDragging()) return false;
    if (!preparePenMotion(args.time)) return false;
    if (!param) return false;
    const double bottom = kBottom * imageHeight, top = kTop * imageHeight;
    // A canvas without height makes both ends coincide, and the division below would be by zero.
    if (!(top > bottom)) return false;
    // The inverse of the mapping in draw: with the track from 100 to 900, a pen at 700 gives 0.75.
    // The horizontal position is ignored once dragging, and a pen beyond either end gives 0 or 1.
    param->setValue(clampUnit((args.penPosition.y - bottom) / (top - bottom)));
    return true;
}

}  // namespace OFX
