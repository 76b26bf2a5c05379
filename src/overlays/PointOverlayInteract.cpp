/*
 * Draws a crosshair at the point held by a 2D parameter and lets the pen drag it. Drawing,
 * pen-down and an active drag first refresh the canvas size and bind the parameter, because the
 * position and the coordinate conversions depend on both. penDown sets the dragging flag,
 * penMotion writes the parameter while that flag is set, and releasing the pen, losing focus or
 * detaching the effect clears it. The same flag selects the highlight colour.
 */
#include "overlays/PointOverlayInteract.h"

#include <cmath>
#include <exception>

#include "ofxsCore.h"
#include "overlays/OverlayBase.h"

namespace OFX {

namespace {

constexpr const char* kCenterParam = "center";
// Half the length of the crosshair's arms, screen pixels; also the hit
// tolerance, in canvas units.
constexpr double kArm = 15.0;
constexpr double kCircleRadius = 10.5;  // screen pixels
constexpr double kLabelOffset = 22.5;   // screen pixels below the centre
constexpr float kLineWidth = 2.0f;
// Centred horizontally (left and right together), top-aligned.
constexpr int kLabelAlignment =
    kOfxDrawTextAlignmentLeft | kOfxDrawTextAlignmentRight | kOfxDrawTextAlignmentTop;

}  // namespace

PointOverlayInteract::PointOverlayInteract(OfxInteractHandle handle, ImageEffect* effectInstance)
    : OverlayInteract(handle), effect(effectInstance) {}

PointOverlayInteract::~PointOverlayInteract() = default;

void PointOverlayInteract::effectDetached() {
    // The three are dropped together: a null effect stops ensureCenterParam from fetching again,
    // the borrowed parameter must not be used any more, and the cleared flag makes later motion
    // and release events decline.
    effect = nullptr;
    centerParam = nullptr;
    dragging = false;
}

void PointOverlayInteract::updateImageDimensions(double time) {
    updateCanvasSize(effect, time, imageWidth, imageHeight);
}

void PointOverlayInteract::ensureCenterParam() {
    if (centerParam || !effect) return;
    try {
        centerParam = effect->fetchDouble2DParam(kCenterParam);
    } catch (const std::exception&) {
        centerParam = nullptr;
    }
}

OfxPointD PointOverlayInteract::normalizedToPixel(double u, double v) const {
    return OfxPointD{u * imageWidth, v * imageHeight};
}

OfxPointD PointOverlayInteract::pixelToNormalized(double x, double y) const {
    // The checks avoid dividing by zero. On a 1920 by 1080 canvas a pen at (480, 810) gives (0.25,
    // 0.75).
    return OfxPointD{imageWidth > 0 ? x / imageWidth : 0.5, imageHeight > 0 ? y / imageHeight : 0.5};
}

OfxPointD PointOverlayInteract::centerPosition(double time) const {
    double u = 0.5;
    double v = 0.5;
    if (centerParam) {
        try {
            centerParam->getValueAtTime(time, u, v);
        } catch (const std::exception&) {
            // Resets both values, in case the call changed one of them before it threw.
            u = v = 0.5;
        }
    }
    return normalizedToPixel(u, v);
}

bool PointOverlayInteract::isNearCrosshair(const OfxPointD& pen, const OfxPointD& crosshair) {
    // This tests a square, not a circle: a pen 14 units off on both axes still hits, although it
    // is almost 20 units away.
    return std::fabs(pen.x - crosshair.x) <= kArm && std::fabs(pen.y - crosshair.y) <= kArm;
}

void PointOverlayInteract::drawCrosshair(const DrawContext& context, const OfxPointD& p,
                                         const OfxPointD& scale, bool highlighted) const {
    if (highlighted)
        context.setColour(0.0f, 1.0f, 0.0f, 1.0f);
    else
        context.setColour(1.0f, 1.0f, 1.0f, 1.0f);
    context.setLineWidth(kLineWidth);
    context.setLineStipple(kOfxDrawLineStipplePatternSolid);
    // The pixel scale turns screen pixels into canvas units: at a scale of 2, the 15 pixel arm
    // covers 30 units.
    const OfxPointD arms[4] = {{p.x - kArm * scale.x, p.y},
                               {p.x + kArm * scale.x, p.y},
                               {p.x, p.y - kArm * scale.y},
                               {p.x, p.y + kArm * scale.y}};
    context.drawLines(arms, 4);
    context.drawEllipse({p.x - kCircleRadius * scale.x, p.y - kCircleRadius * scale.y},
                        {p.x + kCircleRadius * scale.x, p.y + kCircleRadius * scale.y});
    context.drawText(kCenterParam, {p.x, p.y - kLabelOffset * scale.y}, kLabelAlignment);
}

bool PointOverlayInteract::draw(const DrawArgs& args) {
    const DrawContext context(args);
    if (!context.isValid()) return false;
    updateImageDimensions(args.time);
    ensureCenterParam();
    drawCrosshair(context, centerPosition(args.time), args.pixelScale, dragging);
    return true;
}

bool PointOverlayInteract::penDown(const PenArgs& args) {
    updateImageDimensions(args.time);
    ensureCenterParam();
    // While unbound, centerPosition reports the canvas centre, so a hit there would start a drag
    // with nothing to write.
    if (!centerParam) return false;
    if (!isNearCrosshair(args.penPosition, centerPosition(args.time))) return false;
    dragging = true;
    return true;
}

bool PointOverlayInteract::penMotion(const PenArgs& args) {
    if (!dragging) return false;
    updateImageDimensions(args.time);
    ensureCenterParam();
    if (!centerParam) return false;
    // Not clamped: the crosshair may be dragged off the image.
    const OfxPointD uv = pixelToNormalized(args.penPosition.x, args.penPosition.y);
    // The centre moves to the pen itself; the small offset between the two at pen-down is not
    // kept.
    centerParam->setValue(uv.x, uv.y);
    requestRedraw();
    return true;
}

bool PointOverlayInteract::penUp(const PenArgs&) {
    if (!dragging) return false;
    dragging = false;
    requestRedraw();
    return true;
}

void PointOverlayInteract::gainFocus(const FocusArgs&) {
    requestRedraw();
}

void PointOverlayInteract::loseFocus(const FocusArgs&) {
    // Without this reset, a drag interrupted by focus loss would go on moving the point at the
    // next motion.
    if (!dragging) return;
    dragging = false;
    requestRedraw();
}

}  // namespace OFX
