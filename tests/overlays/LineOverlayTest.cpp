// The line overlay: a line across the canvas, moved at its centre, rotated elsewhere.
#include "OverlayTestSupport.h"

namespace overlaytest {
namespace {

// Each case lists the shapes in drawing order: the line, two ticks, the centre circle, the label.
// Sizes follow the draw scale on each axis: the circle's radius of 5 becomes 10 by 2.5 at a scale
// of (2, 0.5), and the label's offset of (15, 15) becomes (30, 7.5).
TEST_F(OverlayTest, LineDrawsAcrossTheCanvasWithTicksAndCentre) {
    struct Case {
        int width, height;
        OfxPointD center;
        double angle;
        OfxPointD scale;
        std::vector<Shape> shapes;
    };
    // The line runs one full diagonal to either side of its centre, so it spans the canvas at
    // whatever angle as long as the centre lies inside.
    const double reach = 223.60679774997897;  // the diagonal of 200 by 100
    const Case cases[] = {
        {200,
         100,
         {0.5, 0.5},
         0,
         {1, 1},
         {{kOfxDrawPrimitiveLines, {{100 - reach, 50}, {100 + reach, 50}}},
          {kOfxDrawPrimitiveLines, {{50, 42}, {50, 58}}},
          {kOfxDrawPrimitiveLines, {{150, 42}, {150, 58}}},
          {kOfxDrawPrimitiveEllipse, {{95, 45}, {105, 55}}},
          {kText, {{115, 65}}, "Line"}}},
        // Vertical through (100, 150) on 400 by 300 (diagonal 500); ticks 100 away, 16 long either side.
        {400,
         300,
         {0.25, 0.5},
         90,
         {2, 0.5},
         {{kOfxDrawPrimitiveLines, {{100, -350}, {100, 650}}},
          {kOfxDrawPrimitiveLines, {{116, 50}, {84, 50}}},
          {kOfxDrawPrimitiveLines, {{116, 250}, {84, 250}}},
          {kOfxDrawPrimitiveEllipse, {{90, 147.5}, {110, 152.5}}},
          {kText, {{130, 157.5}}, "Line"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        restartWithOnly(kLine, "kinds.xml",
                        with(with(kindParams(), "center", {c.center.x, c.center.y}), "angle", {c.angle}),
                        c.width, c.height);
        ASSERT_EQ(interact->draw(0, c.scale), kOfxStatOK);
        expectShapes(shapes(), c.shapes);
    }
}

// The centre is at (100, 50) and the line is level. The first press is 25 off on both axes and
// still takes the centre; 24 above the line rotates it, 26 above misses.
TEST_F(OverlayTest, LineIsMovedAtItsCentreAndRotatedAlongIt) {
    struct Case {
        OfxPointD pen, moveTo;
        const char* block;  // null: no hit
        const char* written;
    };
    const Case cases[] = {
        {{125, 75}, {150, 25}, "Drag line center", "center"},
        {{180, 74}, {50, 0}, "Rotate line", "angle"},
        {{-100, 60}, {50, 0}, "Rotate line", "angle"},  // beyond the canvas, still on the line
        {{180, 76}, {0, 0}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pen.x) + "," + std::to_string(c.pen.y));
        restartWithOnly(kLine, "kinds.xml", kindParams(), 200, 100);
        const bool hit = interact->penDown(c.pen, 0) == kOfxStatOK;
        ASSERT_EQ(hit, c.block != nullptr);
        // A miss starts no drag, so there is no motion, release or event to check.
        if (!hit) continue;
        ASSERT_EQ(interact->penMotion(c.moveTo, 0), kOfxStatOK);
        ASSERT_EQ(interact->penUp(c.moveTo, 0), kOfxStatOK);
        // The whole event list is compared: one motion makes one write, to one parameter, inside
        // one edit block.
        EXPECT_EQ(events(), (std::vector<std::string>{std::string("begin ") + c.block,
                                                      std::string("set ") + c.written, "end"}));
    }
}

TEST_F(OverlayTest, LineWritesAnglesWithinHalfTurnsAndUnclampedCentres) {
    start("kinds.xml", kindParams(), 200, 100);
    keepOnly(kLine);
    ASSERT_EQ(interact->penDown({180, 50}, 0), kOfxStatOK);
    ASSERT_EQ(interact->penMotion({50, 0}, 0), kOfxStatOK);  // lower left
    // From the centre (100, 50) the pen is at (-50, -50), which is written as -135 and not as 225.
    EXPECT_NEAR(value("angle")[0], -135.0, 1e-12);
    ASSERT_EQ(interact->penMotion({0, 50}, 0), kOfxStatOK);
    // Straight left of the centre is the end of the range and reads as +180.
    EXPECT_NEAR(value("angle")[0], 180.0, 1e-12);
    ASSERT_EQ(interact->penUp({0, 50}, 0), kOfxStatOK);

    ASSERT_EQ(interact->penDown({100, 50}, 0), kOfxStatOK);
    ASSERT_EQ(interact->penMotion({-20, 150}, 0), kOfxStatOK);
    ASSERT_EQ(interact->penUp({-20, 150}, 0), kOfxStatOK);
    // -20 / 200 = -0.1 and 150 / 100 = 1.5: a centre dragged off the canvas is stored as it is,
    // not pulled back to 0..1.
    EXPECT_EQ(value("center"), (std::vector<double>{-0.1, 1.5}));
}

// With both parameters missing the line falls back to the canvas centre and lies level, so it can
// still be drawn and pressed. The motion has nothing to write and is reported as not handled, yet
// the release must still close the block that the press opened.
TEST_F(OverlayTest, LineWithoutParametersStillOpensAndEndsItsBlock) {
    start("kinds.xml", without(without(kindParams(), "center"), "angle"), 200, 100);
    keepOnly(kLine);
    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    EXPECT_EQ(shapes().at(3).points.at(0).x, 95.0);  // the centre circle at the canvas centre
    ASSERT_EQ(interact->penDown({180, 50}, 0), kOfxStatOK);
    EXPECT_EQ(interact->penMotion({50, 0}, 0), kOfxStatReplyDefault);
    EXPECT_EQ(interact->penUp({50, 0}, 0), kOfxStatOK);
    EXPECT_EQ(events(), (std::vector<std::string>{"begin Rotate line", "end"}));
}

}  // namespace
}  // namespace overlaytest
