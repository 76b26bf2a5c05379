#pragma once
// The draw context of one overlay draw action: every draw-suite call is
// recorded in order, with the drawing state it was made in.
#include <cstdint>
#include <string>
#include <vector>

#include "ofxDrawSuite.h"

namespace ofxhost {

struct DrawCall {
    std::string op;  // "setColour", "setLineWidth", "setLineStipple", "draw", "drawText", "getColour"
    OfxRGBAColourF colour{1, 1, 1, 1};  // the colour in effect after the call
    float lineWidth = 1.0f;
    int stipple = kOfxDrawLineStipplePatternSolid;
    int primitive = -1;  // "draw" only
    std::vector<OfxPointD> points;
    std::string text;  // "drawText" only
    int alignment = 0;
};

class DrawRecorder {
  public:
    OfxDrawContextHandle handle() { return reinterpret_cast<OfxDrawContextHandle>(this); }
    static DrawRecorder* fromHandle(OfxDrawContextHandle handle);

    const std::vector<DrawCall>& calls() const { return calls_; }
    void clear() { calls_.clear(); }

    // Draw-suite operations.
    void setColour(const OfxRGBAColourF& colour);
    void setLineWidth(float width);
    void setLineStipple(int pattern);
    void draw(int primitive, const OfxPointD* points, int count);
    void drawText(const std::string& text, const OfxPointD& position, int alignment);
    static OfxRGBAColourF standardColour(int which);

  private:
    DrawCall state(const std::string& op) const;

    static constexpr uint32_t kMagic = 0x44524157;  // "DRAW"
    uint32_t magic_ = kMagic;
    OfxRGBAColourF colour_{1, 1, 1, 1};
    float lineWidth_ = 1.0f;
    int stipple_ = kOfxDrawLineStipplePatternSolid;
    std::vector<DrawCall> calls_;
};

}  // namespace ofxhost
