/*
 * Draws a box around a centre with three handles and converts handle drags into a 2D scale.
 * penDown rebuilds the right edge, top edge and corner from the same stored values that draw uses,
 * then records which handle was hit. penMotion uses that record to decide which axes to recompute
 * from the pen's distance to the centre. Every event reads the parameters afresh, so the box
 * follows changes made elsewhere between events.
 */
#include "overlays/Scale2DOverlay.h"

#include <algorithm>
#include <cmath>

namespace OFX {

namespace {

constexpr float kLineWidth = 1.5f;
constexpr double kHandleHalf = 8.0;  // screen pixels
constexpr double kCrossHalf = 5.0;   // screen pixels
constexpr double kMinScale = 0.01;
constexpr double kMaxScale = 1.0;

// Used on dragged values alone; getScale hands out what is stored, even outside this range.
double clampScale(double value) {
    return std::max(kMinScale, std::min(kMaxScale, value));
}

}  // namespace

Scale2DOverlay::Scale2DOverlay(ImageEffect* effectInstance, const std::string& scaleName,
                               const std::string& centerName)
    : OverlayBase(effectInstance), scaleParamName(scaleName), centerParamName(centerName) {}

void Scale2DOverlay::bindParams() {
    bindParam(scaleParam, scaleParamName, &ParamSet::fetchDouble2DParam);
    bindParam(centerParam, centerParamName, &ParamSet::fetchDouble2DParam);
}

OfxPointD Scale2DOverlay::getCenterPosition(double time) const {
    return centerParam ? centerParam->getValueAtTime(time) : OfxPointD{0.5, 0.5};
}

OfxPointD Scale2DOverlay::getScale(double time) const {
    return scaleParam ? scaleParam->getValueAtTime(time) : OfxPointD{0.2, 0.2};
}

void Scale2DOverlay::draw(OfxDrawContext* context, const DrawArgs& args) {
    if (!prepareDraw(context, args.time)) return;
    const OfxPointD stored = getCenterPosition(args.time);
    const OfxPointD c = normalizedToPixel(stored.x, stored.y);
    const OfxPointD scale = getScale(args.time);
    // The scale is a half size: 0.2 on a canvas 1920 wide puts the edges 384 units either side of
    // the centre, a box 768 wide.
    const double left = c.x - scale.x * imageWidth, right = c.x + scale.x * imageWidth;
    const double bottom = c.y - scale.y * imageHeight, top = c.y + scale.y * imageHeight;
    const double sx = args.pixelScale.x, sy = args.pixelScale.y;

    setDrawColor(context);
    setDrawLineWidth(context, kLineWidth);
    // The points are taken in pairs, one segment each, so every corner appears twice to close the
    // outline with four segments.
    const OfxPointD box[8] = {{left, bottom}, {right, bottom}, {right, bottom}, {right, top},
                              {right, top},   {left, top},     {left, top},     {left, bottom}};
    drawPrimitive(context, kOfxDrawPrimitiveLines, box, 8);
    // The horizontal pixel scale serves both axes, which keeps the handles square in canvas units.
    const double h = kHandleHalf * sx;
    for (const OfxPointD& at : {OfxPointD{right, c.y}, OfxPointD{c.x, top}, OfxPointD{right, top}}) {
        const OfxPointD handle[2] = {{at.x - h, at.y - h}, {at.x + h, at.y + h}};
        drawPrimitive(context, kOfxDrawPrimitiveRectangle, handle, 2);
    }
    const double k = kCrossHalf * sx;
    drawLine(context, c.x - k, c.y, c.x + k, c.y, args.pixelScale);
    drawLine(context, c.x, c.y - k, c.x, c.y + k, args.pixelScale);
    drawLabel(context, c.x, top + 15.0 * sy, args.pixelScale);
}

bool Scale2DOverlay::penDown(const PenArgs& args) {
    if (!preparePenDown(args.time)) return false;
    // Without a bound scale the box is drawn at its fallback size, but no handle can be grabbed.
    if (!scaleParam) return false;
    const OfxPointD stored = getCenterPosition(args.time);
    const OfxPointD c = normalizedToPixel(stored.x, stored.y);
    const OfxPointD scale = getScale(args.time);
    const double right = c.x + scale.x * imageWidth;
    const double top = c.y + scale.y * imageHeight;
    const OfxPointD& pen = args.penPosition;

    // The corner first: on a very small box it wins over the edge handles.
    if (isNear(pen, OfxPointD{right, top}, kHitTolerance)) {
        // The handle is stored along with starting the drag because penMotion needs both: with
        // HANDLE_NONE it declines the event.
        dragHandle = HANDLE_CORNER;
        beginDrag("Drag scale corner");
    } else if (isNear(pen, OfxPointD{right, c.y}, kHitTolerance)) {
        dragHandle = HANDLE_X;
        beginDrag("Drag scale X");
    } else if (isNear(pen, OfxPointD{c.x, top}, kHitTolerance)) {
        dragHandle = HANDLE_Y;
        beginDrag("Drag scale Y");
    } else {
        return false;
    }
    return true;
}

bool Scale2DOverlay::penMotion(const PenArgs& args) {
    if (!isDragging() || dragHandle == HANDLE_NONE) return false;
    if (!preparePenMotion(args.time)) return false;
    if (!scaleParam) return false;
    const OfxPointD stored = getCenterPosition(args.time);
    const OfxPointD c = normalizedToPixel(stored.x, stored.y);
    // Starting from the stored scale lets an edge drag write the other axis back unchanged.
    OfxPointD scale = getScale(args.time);
    const OfxPointD& pen = args.penPosition;
    // The absolute distance makes the sides equivalent: on a canvas 1920 wide, a pen 480 units
    // left or right of the centre gives 0.25. Crossing the centre therefore makes the box grow
    // again instead of turning negative. An axis without a positive canvas size keeps its stored
    // value.
    if ((dragHandle == HANDLE_X || dragHandle == HANDLE_CORNER) && imageWidth > 0)
        scale.x = clampScale(std::fabs(pen.x - c.x) / imageWidth);
    if ((dragHandle == HANDLE_Y || dragHandle == HANDLE_CORNER) && imageHeight > 0)
        scale.y = clampScale(std::fabs(pen.y - c.y) / imageHeight);
    scaleParam->setValue(scale.x, scale.y);
    return true;
}

}  // namespace OFX
