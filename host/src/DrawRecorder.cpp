/*
 * Records drawing calls in order instead of rendering them. Colour, line width and stipple persist
 * between calls, and state() stamps the current three on every entry, so an entry can be checked
 * without replaying those before it: setColour(red), then draw gives two entries, both red.
 */
#include "ofxhost/DrawRecorder.h"

namespace ofxhost {

DrawRecorder* DrawRecorder::fromHandle(OfxDrawContextHandle handle) {
    auto* recorder = reinterpret_cast<DrawRecorder*>(handle);
    return recorder && recorder->magic_ == kMagic ? recorder : nullptr;
}

DrawCall DrawRecorder::state(const std::string& op) const {
    DrawCall call;
    call.op = op;
    call.colour = colour_;
    call.lineWidth = lineWidth_;
    call.stipple = stipple_;
    return call;
}

void DrawRecorder::setColour(const OfxRGBAColourF& colour) {
    // The member changes before state() copies it, so the entry shows the new colour, not the
    // previous one; the width and stipple setters keep the same order.
    colour_ = colour;
    calls_.push_back(state("setColour"));
}

void DrawRecorder::setLineWidth(float width) {
    lineWidth_ = width;
    calls_.push_back(state("setLineWidth"));
}

void DrawRecorder::setLineStipple(int pattern) {
    stipple_ = pattern;
    calls_.push_back(state("setLineStipple"));
}

void DrawRecorder::draw(int primitive, const OfxPointD* points, int count) {
    DrawCall call = state("draw");
    call.primitive = primitive;
    // The points are copied, so the caller may reuse its array; a null array or a count of 0 or
    // less still records the call, with no points.
    if (points && count > 0) call.points.assign(points, points + count);
    calls_.push_back(std::move(call));
}

void DrawRecorder::drawText(const std::string& text, const OfxPointD& position, int alignment) {
    DrawCall call = state("drawText");
    call.text = text;
    call.points = {position};
    call.alignment = alignment;
    calls_.push_back(std::move(call));
}

OfxRGBAColourF DrawRecorder::standardColour(int which) {
    switch (which) {
        case kOfxStandardColourOverlayBackground:
            return {0.0f, 0.0f, 0.0f, 1.0f};
        case kOfxStandardColourOverlayActive:
            return {1.0f, 1.0f, 0.0f, 1.0f};
        case kOfxStandardColourOverlaySelected:
            return {0.0f, 1.0f, 0.0f, 1.0f};
        case kOfxStandardColourOverlayDeselected:
            return {0.8f, 0.8f, 0.8f, 1.0f};
        case kOfxStandardColourOverlayMarqueeFG:
            return {1.0f, 1.0f, 1.0f, 1.0f};
        case kOfxStandardColourOverlayMarqueeBG:
            return {0.0f, 0.0f, 0.0f, 0.5f};
        // An unknown index gets opaque white, the same answer as the marquee foreground, so
        // callers cannot tell it from a known one.
        default:
            return {1.0f, 1.0f, 1.0f, 1.0f};
    }
}

}  // namespace ofxhost
