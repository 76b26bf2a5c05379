// The ellipse overlay: outline of 48 segments, two ticks, radii as stored.
#include "OverlayTestSupport.h"

namespace overlaytest {
namespace {

TEST_F(OverlayTest, EllipseDrawsOutlineAndTicks) {
    // C = (100, 50), radii 0.3 and 0.2 of 100.
    struct Case {
        OfxPointD scale;
        std::vector<Shape> ticksAndLabel;
    };
    // The X tick runs from 3.6 inside the outline point (130, 50) to 12 outside it, times scale.x:
    // at scale 2 that is 130 - 7.2 = 122.8 to 130 + 24 = 154. The Y tick does the same from (100,
    // 70) with scale.y. The label sits 15 times scale.y below the lowest point, y = 30.
    const Case cases[] = {
        {{1, 1},
         {{kOfxDrawPrimitiveLines, {{126.4, 50}, {142, 50}}},
          {kOfxDrawPrimitiveLines, {{100, 66.4}, {100, 82}}},
          {kText, {{100, 15}}, "Ellipse"}}},
        {{2, 0.5},
         {{kOfxDrawPrimitiveLines, {{122.8, 50}, {154, 50}}},
          {kOfxDrawPrimitiveLines, {{100, 68.2}, {100, 76}}},
          {kText, {{100, 22.5}}, "Ellipse"}}},
    };
    start("kinds.xml", kindParams(), 200, 100);
    keepOnly(kEllipse);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale.x);
        ASSERT_EQ(interact->draw(0, c.scale), kOfxStatOK);
        std::vector<std::string> ops;
        // Folds the width into the operation name, so one comparison checks both the order of
        // calls and the line widths. std::to_string prints six decimals, hence "1.500000".
        for (const auto& call : calls())
            ops.push_back(call.op == "setLineWidth" ? "width " + std::to_string(call.lineWidth) : call.op);
        EXPECT_EQ(ops,
                  (std::vector<std::string>{"setColour", "width 1.500000", "setLineStipple", "draw",
                                            "width 2.500000", "setLineStipple", "draw", "draw", "drawText"}));
        const auto drawn = shapes();
        ASSERT_EQ(drawn.size(), 4u);
        const auto& outline = drawn[0].points;
        // The lines primitive takes separate point pairs, so 48 segments need 96 points and
        // segment k starts at index 2k.
        ASSERT_EQ(outline.size(), 96u);
        EXPECT_EQ(drawn[0].primitive, kOfxDrawPrimitiveLines);
        EXPECT_NEAR(outline[0].x, 130, 1e-9);
        // One segment spans 360 / 48 = 7.5 degrees: 100 + 30 cos 7.5 and 50 + 20 sin 7.5.
        EXPECT_NEAR(outline[1].x, 129.7433458412143, 1e-9);
        EXPECT_NEAR(outline[1].y, 52.61052384440103, 1e-9);
        EXPECT_NEAR(outline[24].x, 100, 1e-9);  // segment 12 starts at the top
        EXPECT_NEAR(outline[24].y, 70, 1e-9);
        // The last point must meet the first, or the outline would stay open.
        EXPECT_NEAR(outline[95].x, 130, 1e-9);
        EXPECT_NEAR(outline[95].y, 50, 1e-9);
        expectShapes({drawn[1], drawn[2], drawn[3]}, c.ticksAndLabel);
    }
}

TEST_F(OverlayTest, EllipseHandlesDragOneRadiusEach) {
    struct Case {
        OfxPointD pen, moveTo;
        const char* block;  // null: no hit
        std::vector<double> written;
    };
    // The radius comes from the pen's distance to the centre along one axis: (180 - 100) / 100 =
    // 0.8, with y ignored. In the second case 0.5 / 100 would be 0.005, but 0.01 is stored as the
    // smallest radius.
    const Case cases[] = {
        {{155, 75}, {180, 0}, "Drag ellipse X", {0.8, 0.2}},    // X handle (130, 50), tested first
        {{100, 90}, {0, 50.5}, "Drag ellipse Y", {0.3, 0.01}},  // Y handle (100, 70)
        {{60, 50}, {0, 0}, nullptr, {0.3, 0.2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pen.x) + "," + std::to_string(c.pen.y));
        // A fresh start for each case restores the radii to 0.3 and 0.2 and drops the events of
        // the case before.
        restartWithOnly(kEllipse, "kinds.xml", kindParams(), 200, 100);
        const bool hit = interact->penDown(c.pen, 0) == kOfxStatOK;
        ASSERT_EQ(hit, c.block != nullptr);
        if (!hit) continue;
        ASSERT_EQ(interact->penMotion(c.moveTo, 0), kOfxStatOK);
        ASSERT_EQ(interact->penUp(c.moveTo, 0), kOfxStatOK);
        EXPECT_EQ(value("radii"), c.written);
        // One motion yields a single write, enclosed in one named edit block.
        EXPECT_EQ(events(), (std::vector<std::string>{std::string("begin ") + c.block, "set radii", "end"}));
    }
}

TEST_F(OverlayTest, EllipseWithoutItsCentreDrawsButRefusesDrags) {
    start("kinds.xml", without(kindParams(), "center"), 200, 100);
    keepOnly(kEllipse);
    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    EXPECT_NEAR(shapes().at(0).points.at(0).x, 130, 1e-9);  // around the canvas centre
    // The pen is exactly on the X handle, so the refusal comes from the absent parameter and not
    // from a miss.
    EXPECT_EQ(interact->penDown({130, 50}, 0), kOfxStatReplyDefault);
}

TEST_F(OverlayTest, EllipseCentreFollowsTheCoordinateSystemWhileItsRadiiAreStored) {
    start("centered_aspect.xml",
          {{kOfxParamTypeDouble2D, "center", {0.0, 0.0}},
           {kOfxParamTypeDouble2D, "scale", {0.25, 0.2}},
           {kOfxParamTypeDouble2D, "radii", {0.3, 0.2}}},
          400, 200);
    keepOnly(2);
    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    EXPECT_NEAR(shapes().at(0).points.at(0).x, 260, 1e-9);  // (200, 100) plus 0.3 of 200
    EXPECT_NEAR(shapes().at(0).points.at(0).y, 100, 1e-9);
    ASSERT_EQ(interact->penDown({260, 100}, 0), kOfxStatOK);
    ASSERT_EQ(interact->penMotion({300, 0}, 0), kOfxStatOK);
    ASSERT_EQ(interact->penUp({300, 0}, 0), kOfxStatOK);
    // (300 - 200) / 200 = 0.5. The radius is written as a plain fraction, although the centre is
    // stored as an offset from the middle of the canvas.
    EXPECT_EQ(value("radii"), (std::vector<double>{0.5, 0.2}));
}

}  // namespace
}  // namespace overlaytest
