/*
 * Provides the common behaviour of viewport overlays: coordinate conversion, visibility, colour,
 * drawing and the life of a drag. An event first passes a prepare step, which checks visibility,
 * refreshes the canvas size and binds parameters; the conversions depend on that size, so they
 * come after it. A drag runs from beginDrag to finishDrag, which keep the state, the derived
 * kind's handle and the host's edit block in step. Failed host calls during binding, sizing or
 * visibility checks are absorbed, leaving a parameter unbound, the old size in place or the
 * overlay visible.
 */
#include "overlays/OverlayBase.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <vector>

#include "common/ColorNames.h"
#include "common/FrameworkKeys.h"
#include "common/NumberText.h"
#include "ofxsCore.h"

namespace OFX {

namespace {

constexpr double kDefaultWidth = 1920.0;
constexpr double kDefaultHeight = 1080.0;
// Centred horizontally (left and right together), top-aligned.
constexpr int kLabelAlignment =
    kOfxDrawTextAlignmentLeft | kOfxDrawTextAlignmentRight | kOfxDrawTextAlignmentTop;

DrawContext drawContext(OfxDrawContext* context) {
    return DrawContext(Private::gDrawSuite, context);
}

// Returns -1 for a character that is not a hex digit, which lets parse reject the whole colour.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string trimBlanks(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    // Text of blanks alone ends here, as there is no first character to cut from.
    if (first == std::string::npos) return std::string();
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The comparison operators of a visibility condition, in the order in which
// they are searched for.
const char* const kOperators[] = {"!=", "==", ">=", "<=", ">", "<"};

// The final return serves "<", the one operator left. When the value is NaN, "!=" holds and the
// other five fail.
bool compare(const std::string& op, double value, double reference) {
    if (op == "!=") return value != reference;
    if (op == "==") return value == reference;
    if (op == ">=") return value >= reference;
    if (op == "<=") return value <= reference;
    if (op == ">") return value > reference;
    return value < reference;
}

// The value of the parameter name of the kind fetched by fetch at time; false
// when there is none of that kind or a host call fails.
template <class T>
bool readNumber(const ImageEffect& effect, T* (ParamSet::*fetch)(const std::string&) const,
                const std::string& name, double time, double& value) {
    // A fetch that throws counts as no parameter of this kind, so the caller can go on to the next
    // kind. The output is written only on success.
    try {
        const T* param = (effect.*fetch)(name);
        if (!param) return false;
        value = param->getValueAtTime(time);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

OverlayColor OverlayColor::parse(const std::string& text) {
    if (text.size() == 7 && text[0] == '#') {
        int channel[3];
        for (int i = 0; i < 3; ++i) {
            // Channel i takes characters 1 + 2i and 2 + 2i, after the '#'. In "#ff8000" the pairs
            // ff, 80 and 00 give 255, 128 and 0, stored as 1.0, about 0.502 and 0.0.
            const int high = hexDigit(text[1 + 2 * i]);
            const int low = hexDigit(text[2 + 2 * i]);
            if (high < 0 || low < 0) return OverlayColor();
            channel[i] = high * 16 + low;
        }
        return OverlayColor(channel[0] / 255.0f, channel[1] / 255.0f, channel[2] / 255.0f);
    }
    if (text.find(',') != std::string::npos) {
        std::vector<float> values;
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = text.find(',', start);
            // When no comma is left, npos as the length takes the rest of the text. After a
            // trailing comma start equals the text's size, which substr accepts, giving an empty
            // piece.
            const std::string piece = text.substr(start, comma == std::string::npos ? comma : comma - start);
            try {
                values.push_back(static_cast<float>(stodClassic(piece)));
            } catch (const std::exception&) {
                return OverlayColor();
            }
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        if (values.size() != 3) return OverlayColor();
        // The numbers are kept as read, with no clamp and no division by 255, unlike the hex form:
        // "1,0.5,0" is full red with half green.
        return OverlayColor(values[0], values[1], values[2]);
    }
    const ColorName* found = findColorName(text);
    return found ? OverlayColor(found->r, found->g, found->b) : OverlayColor();
}

OverlayBase::OverlayBase(ImageEffect* effectInstance) : effect(effectInstance) {}

OverlayBase::~OverlayBase() = default;

bool OverlayBase::penUp(const PenArgs&) {
    if (!isDragging()) return false;
    finishDrag();
    return true;
}

bool OverlayBase::keyDown(const KeyArgs&) {
    return false;
}
bool OverlayBase::keyUp(const KeyArgs&) {
    return false;
}
bool OverlayBase::keyRepeat(const KeyArgs&) {
    return false;
}

void OverlayBase::endDrag() {
    if (isDragging()) finishDrag();
}

void OverlayBase::forgetEffect() {
    state = kStateIdle;
    clearDragHandle();
    // With the flag down, a later finishDrag makes no endEditBlock call for the dropped drag.
    editBlockOpen = false;
    effect = nullptr;
}

OfxPointD OverlayBase::normalizedToPixel(double u, double v) const {
    return OfxPointD{u * imageWidth, v * imageHeight};
}

OfxPointD OverlayBase::pixelToNormalized(double x, double y) const {
    return OfxPointD{imageWidth > 0 ? x / imageWidth : 0.5, imageHeight > 0 ? y / imageHeight : 0.5};
}

// Converts a stored value to normalised space. With centered_aspect on a 1920 by 1080 canvas the
// aspect is about 1.778, so x 0.889 becomes 0.5 + 0.5 = 1, the right edge. Without a positive
// canvas size there is no usable aspect, and x is only shifted.
OfxPointD OverlayBase::paramToUV(double x, double y) const {
    switch (coordSystem) {
        case XMLEffectDefinition::COORD_CENTERED:
            return OfxPointD{x + 0.5, y + 0.5};
        case XMLEffectDefinition::COORD_CENTERED_ASPECT:
            if (imageWidth > 0 && imageHeight > 0)
                return OfxPointD{0.5 + x / (imageWidth / imageHeight), y + 0.5};
            return OfxPointD{x + 0.5, y + 0.5};
        default:
            return OfxPointD{x, y};
    }
}

// The exact inverse of paramToUV, down to the case without a canvas size. Change the two together,
// or a dragged handle will be drawn away from the pen that placed it.
OfxPointD OverlayBase::uvToParam(double u, double v) const {
    switch (coordSystem) {
        case XMLEffectDefinition::COORD_CENTERED:
            return OfxPointD{u - 0.5, v - 0.5};
        case XMLEffectDefinition::COORD_CENTERED_ASPECT:
            if (imageWidth > 0 && imageHeight > 0)
                return OfxPointD{(u - 0.5) * (imageWidth / imageHeight), v - 0.5};
            return OfxPointD{u - 0.5, v - 0.5};
        default:
            return OfxPointD{u, v};
    }
}

void OverlayBase::getParam2D(Double2DParam* param, double time, double& u, double& v) const {
    if (!param) {
        u = 0.5;
        v = 0.5;
        return;
    }
    double x = 0, y = 0;
    param->getValueAtTime(time, x, y);
    const OfxPointD uv = paramToUV(x, y);
    u = uv.x;
    v = uv.y;
}

// The result scales with the stored canvas size, so updateImageDimensions has to run before this
// for the event's time.
OfxPointD OverlayBase::getParam2DPixel(Double2DParam* param, double time) const {
    double u = 0.5, v = 0.5;
    getParam2D(param, time, u, v);
    return normalizedToPixel(u, v);
}

void OverlayBase::setParam2D(Double2DParam* param, double /*time*/, double u, double v) {
    if (!param) return;
    const OfxPointD value = uvToParam(u, v);
    param->setValue(value.x, value.y);
}

// The outputs are assigned only after the last host call, so a throw cannot leave a new width
// beside an old height. Only the extent of the region counts: one from (100, 50) to (740, 530)
// gives 640 by 480.
void updateCanvasSize(ImageEffect* effect, double time, double& width, double& height) {
    if (!effect) return;
    try {
        Clip* clip = effect->fetchClip(FrameworkKeys::kSourceClip);
        if (!clip || !clip->isConnected()) return;
        const OfxRectD region = clip->getRegionOfDefinition(time);
        const double regionWidth = region.x2 - region.x1;
        const double regionHeight = region.y2 - region.y1;
        // Written as "not above 0" so that a NaN from a host also falls back.
        width = regionWidth > 0 ? regionWidth : kDefaultWidth;
        height = regionHeight > 0 ? regionHeight : kDefaultHeight;
    } catch (const std::exception&) {
        // The canvas keeps its last size.
    }
}

void OverlayBase::updateImageDimensions(double time) {
    updateCanvasSize(effect, time, imageWidth, imageHeight);
}

// Grammar of visibleWhen:
//  - empty: visible;
//  - "<name> <op> <number>" with op the first of !=, ==, >=, <=, >, < found
//    anywhere in the text: the parameter's value (a choice's index, an
//    integer, a double, or a Boolean as 1 or 0, tried in that order) compared
//    with the number. The number is read like std::stod but always with '.'
//    as the decimal point; a numeric prefix is enough. An empty side, a
//    number that does not read, or no parameter of those kinds: visible;
//  - anything else names a Boolean parameter (untrimmed) whose value is the
//    visibility; no such parameter: visible.
bool OverlayBase::isVisible(double time) const {
    if (visibleWhen.empty() || !effect) return true;

    const char* op = nullptr;
    std::size_t at = std::string::npos;
    // Candidates are tried in list order, not by position in the text. The two-character operators
    // must precede ">" and "<": otherwise "mode>=2" would split at ">" and leave "=2", which is no
    // number, and the overlay would stay visible.
    for (const char* candidate : kOperators) {
        at = visibleWhen.find(candidate);
        if (at != std::string::npos) {
            op = candidate;
            break;
        }
    }

    if (!op) {
        try {
            const BooleanParam* boolean = effect->fetchBooleanParam(visibleWhen);
            return boolean ? boolean->getValueAtTime(time) : true;
        } catch (const std::exception&) {
            return true;
        }
    }

    const std::string opText(op);
    // For "mode >= 2" the operator is found at 5, so the left side is "mode" and the right side,
    // from position 7, is "2" once trimmed.
    const std::string left = trimBlanks(visibleWhen.substr(0, at));
    const std::string right = trimBlanks(visibleWhen.substr(at + opText.size()));
    if (left.empty() || right.empty()) return true;
    double reference = 0;
    try {
        reference = stodClassic(right);
    } catch (const std::exception&) {
        return true;
    }

    double value = 0;
    // The chain stops at the first kind that yields a value; the Boolean attempt runs only after
    // all three have failed. It stands apart because its value has to be turned into 1 or 0, so
    // that "flag == 1" works.
    if (!readNumber(*effect, &ParamSet::fetchChoiceParam, left, time, value) &&
        !readNumber(*effect, &ParamSet::fetchIntParam, left, time, value) &&
        !readNumber(*effect, &ParamSet::fetchDoubleParam, left, time, value)) {
        try {
            BooleanParam* boolean = effect->fetchBooleanParam(left);
            if (!boolean) return true;
            value = boolean->getValueAtTime(time) ? 1.0 : 0.0;
        } catch (const std::exception&) {
            return true;
        }
    }
    return compare(opText, value, reference);
}

void OverlayBase::getStateColor(float& r, float& g, float& b) const {
    r = color.isSet ? color.r : 1.0f;
    g = color.isSet ? color.g : 1.0f;
    b = color.isSet ? color.b : 1.0f;
    if (state != kStateDragging) return;
    const float mean = (r + g + b) / 3.0f;
    if (mean > 0.7f) {
        r = std::max(0.0f, r - 0.3f);
        g = std::max(0.0f, g - 0.3f);
        b = std::max(0.0f, b - 0.3f);
    } else {
        r = std::min(1.0f, r + 0.2f);
        g = std::min(1.0f, g + 0.4f);
        b = std::min(1.0f, b + 0.2f);
    }
}

bool OverlayBase::isNear(const OfxPointD& a, const OfxPointD& b, double tolerance) {
    // With tolerance 25, points 20 apart on both axes count as near although they are about 28
    // apart in a straight line.
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance;
}

void OverlayBase::setDrawColor(OfxDrawContext* context) const {
    float r, g, b;
    getStateColor(r, g, b);
    drawContext(context).setColour(r, g, b, 1.0f);
}

void OverlayBase::setDrawLineWidth(OfxDrawContext* context, float width) const {
    const DrawContext draw = drawContext(context);
    draw.setLineWidth(width);
    // Set along with the width so that a dash pattern left on the context by earlier drawing does
    // not carry over.
    draw.setLineStipple(kOfxDrawLineStipplePatternSolid);
}

void OverlayBase::drawCircle(OfxDrawContext* context, double cx, double cy, double r,
                             const OfxPointD& pixelScale) const {
    // The scale turns the screen radius into canvas units: radius 5 at scale 2 reaches 10 units
    // from the centre, and keeps its size on screen when the view is zoomed.
    const OfxPointD corners[2] = {{cx - r * pixelScale.x, cy - r * pixelScale.y},
                                  {cx + r * pixelScale.x, cy + r * pixelScale.y}};
    drawPrimitive(context, kOfxDrawPrimitiveEllipse, corners, 2);
}

void OverlayBase::drawLabel(OfxDrawContext* context, double x, double y,
                            const OfxPointD& /*pixelScale*/) const {
    if (label.empty()) return;
    drawContext(context).drawText(label, OfxPointD{x, y}, kLabelAlignment);
}

void OverlayBase::drawLine(OfxDrawContext* context, double x1, double y1, double x2, double y2,
                           const OfxPointD& /*pixelScale*/) const {
    const OfxPointD points[2] = {{x1, y1}, {x2, y2}};
    drawPrimitive(context, kOfxDrawPrimitiveLines, points, 2);
}

void OverlayBase::drawPrimitive(OfxDrawContext* context, OfxDrawPrimitive primitive, const OfxPointD* points,
                                int count) const {
    drawContext(context).draw(primitive, points, count);
}

bool OverlayBase::prepareDraw(OfxDrawContext* context, double time) {
    // The context and suite are tested first, so a draw with nowhere to go makes no parameter
    // calls for visibility.
    if (!context || !Private::gDrawSuite || !isVisible(time)) return false;
    updateImageDimensions(time);
    bindParams();
    return true;
}

bool OverlayBase::preparePenDown(double time) {
    if (!isVisible(time)) return false;
    updateImageDimensions(time);
    bindParams();
    return true;
}

bool OverlayBase::preparePenMotion(double time) {
    if (!isVisible(time)) {
        // The drag must be ended here: later motions stop at the kind's own drag check, and the
        // edit block would stay open.
        finishDrag();
        return false;
    }
    updateImageDimensions(time);
    bindParams();
    return true;
}

void OverlayBase::beginDrag(const std::string& blockName) {
    // A drag whose pen up never came is ended first, so that blocks never nest.
    endDrag();
    state = kStateDragging;
    // The state is already dragging at this point, so an overlay without an effect still follows
    // the pen, with no edit block to close.
    if (!effect) return;
    effect->beginEditBlock(blockName);
    // Raised only after the host call returns; if that call throws, finishDrag will not try to end
    // a block that never opened.
    editBlockOpen = true;
}

void OverlayBase::finishDrag() {
    // The state and handle are reset before the block check, so they are cleared even when no
    // block was opened.
    state = kStateIdle;
    clearDragHandle();
    if (!editBlockOpen) return;
    // Lowered before the host call, so the same block cannot be ended twice if that call throws or
    // leads back here.
    editBlockOpen = false;
    if (effect) effect->endEditBlock();
}

}  // namespace OFX
