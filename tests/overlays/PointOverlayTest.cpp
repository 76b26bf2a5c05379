// The point overlay: its styles, hit square and drag.
#include "OverlayTestSupport.h"

namespace overlaytest {
namespace {

// The rows in mixed case show that matching ignores case, and "star" shows that an unknown word
// falls back to the crosshair instead of failing.
TEST(PointOverlayStyleTest, StyleWords) {
    using S = OFX::PointOverlay;
    const std::pair<const char*, S::Style> cases[] = {
        {"crosshair", S::STYLE_CROSSHAIR},
        {"target", S::STYLE_TARGET},
        {"cross", S::STYLE_CROSS},
        {"DIAMOND", S::STYLE_DIAMOND},
        {"Axis", S::STYLE_AXIS},
        {"dot", S::STYLE_DOT},
        {"sun", S::STYLE_SUN},
        {"", S::STYLE_CROSSHAIR},
        {"star", S::STYLE_CROSSHAIR},
    };
    for (const auto& [text, style] : cases) EXPECT_EQ(OFX::PointOverlay::parseStyle(text), style) << text;
}

TEST_F(OverlayTest, PointStylesDrawTheirShapes) {
    // Centre (0.25, 0.5) on 200 by 100: P = (50, 50); pixel scale (2, 0.5).
    const std::vector<Shape> cross = {{kOfxDrawPrimitiveLines, {{20, 50}, {80, 50}, {50, 42.5}, {50, 57.5}}}};
    // Rows are matched to overlays by index: crosshair, target, cross, diamond, axis, dot. A new
    // row must keep the order of the overlays in styles.xml. The sizes are pixels times the scale,
    // so an arm of 15 spans 30 across and 7.5 up; only the axis lines cross the whole canvas, from
    // 0 to 200 and from 0 to 100.
    const std::vector<std::vector<Shape>> expected = {
        {cross[0], {kOfxDrawPrimitiveEllipse, {{29, 44.75}, {71, 55.25}}}},
        {{kOfxDrawPrimitiveLines, {{41, 50}, {59, 50}, {50, 47.75}, {50, 52.25}}},
         {kOfxDrawPrimitiveEllipse, {{35, 46.25}, {65, 53.75}}},
         {kOfxDrawPrimitiveEllipse, {{20, 42.5}, {80, 57.5}}}},
        cross,
        {{kOfxDrawPrimitiveLines,
          {{50, 57.5}, {80, 50}, {80, 50}, {50, 42.5}, {50, 42.5}, {20, 50}, {20, 50}, {50, 57.5}}}},
        {{kOfxDrawPrimitiveLines, {{0, 50}, {200, 50}, {50, 0}, {50, 100}}},
         {kOfxDrawPrimitiveEllipse, {{42.5, 48.125}, {57.5, 51.875}}}},
        {{kOfxDrawPrimitiveEllipse, {{38, 47}, {62, 53}}}},
    };
    // The index selects both the expected row and the one overlay that stays active, so the shapes
    // drawn belong to that style alone.
    for (size_t style = 0; style < expected.size(); ++style) {
        SCOPED_TRACE(style);
        restartWithOnly(style, "styles.xml", {{kOfxParamTypeDouble2D, "center", {0.25, 0.5}}}, 200, 100);
        ASSERT_EQ(interact->draw(0, {2, 0.5}), kOfxStatOK);
        EXPECT_EQ(calls().at(1).op, "setLineWidth");
        EXPECT_EQ(calls().at(1).lineWidth, 2.0f);
        EXPECT_EQ(calls().at(2).op, "setLineStipple");
        EXPECT_EQ(calls().at(2).stipple, kOfxDrawLineStipplePatternSolid);
        expectShapes(shapes(), expected[style]);
    }

    // Sun: two circles, then eight rays of their own from 11.25 to 21 pixels.
    restartWithOnly(6, "styles.xml", {{kOfxParamTypeDouble2D, "center", {0.25, 0.5}}}, 200, 100);
    ASSERT_EQ(interact->draw(0, {2, 0.5}), kOfxStatOK);
    const auto sun = shapes();
    // Ten shapes are two circles and eight rays, and the count must hold before single rays are
    // picked out by index.
    ASSERT_EQ(sun.size(), 10u);
    // Rays 2 and 4 lie along the axes, a quarter turn apart, so their ends are easy to work out:
    // 50 + 11.25 * 2 = 72.5 to 50 + 21 * 2 = 92 across, and 50 + 11.25 * 0.5 = 55.625 to 50 + 21 *
    // 0.5 = 60.5 up.
    expectShapes({sun[0], sun[1], sun[2], sun[4]},
                 {{kOfxDrawPrimitiveEllipse, {{42.5, 48.125}, {57.5, 51.875}}},
                  {kOfxDrawPrimitiveEllipse, {{32, 45.5}, {68, 54.5}}},
                  {kOfxDrawPrimitiveLines, {{72.5, 50}, {92, 50}}},
                  {kOfxDrawPrimitiveLines, {{50, 55.625}, {50, 60.5}}}});
}

TEST_F(OverlayTest, PointDrawsAtItsParameterWithItsLabel) {
    struct Case {
        int width, height;
        OfxPointD center, scale;
        std::vector<Shape> shapes;
    };
    // The two rows vary canvas, centre and scale together. In the second, (0.5, 0.25) on 400 by
    // 300 gives (200, 75), and the label sits at 75 - 22.5 = 52.5. In the first it sits at 50 -
    // 22.5 * 0.5 = 38.75.
    const Case cases[] = {
        {200,
         100,
         {0.25, 0.5},
         {2, 0.5},
         {{kOfxDrawPrimitiveLines, {{20, 50}, {80, 50}, {50, 42.5}, {50, 57.5}}},
          {kOfxDrawPrimitiveEllipse, {{29, 44.75}, {71, 55.25}}},
          {kText, {{50, 38.75}}, "Centre"}}},
        {400,
         300,
         {0.5, 0.25},
         {1, 1},
         {{kOfxDrawPrimitiveLines, {{185, 75}, {215, 75}, {200, 60}, {200, 90}}},
          {kOfxDrawPrimitiveEllipse, {{189.5, 64.5}, {210.5, 85.5}}},
          {kText, {{200, 52.5}}, "Centre"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        restartWithOnly(kPoint, "kinds.xml", with(kindParams(), "center", {c.center.x, c.center.y}), c.width,
                        c.height);
        ASSERT_EQ(interact->draw(0, c.scale), kOfxStatOK);
        expectShapes(shapes(), c.shapes);
    }
}

TEST_F(OverlayTest, PointIsHitWithinASquareThatZoomDoesNotChange) {
    start("kinds.xml", with(kindParams(), "center", {0.25, 0.5}), 200, 100);  // P = (50, 50)
    keepOnly(kPoint);
    // The half side is 25 with the edge included: 75 hits and 76 misses. The corner (75, 75) is
    // about 35 from the centre, so a round hit area of radius 25 would fail the first row.
    const std::pair<OfxPointD, bool> cases[] = {
        {{75, 75}, true},
        {{25, 25}, true},
        {{76, 50}, false},
        {{50, 24}, false},
    };
    for (const auto& [pen, hit] : cases) {
        for (const OfxPointD scale : {OfxPointD{1, 1}, OfxPointD{4, 4}}) {
            SCOPED_TRACE(std::to_string(pen.x) + "," + std::to_string(pen.y) + " at zoom " +
                         std::to_string(scale.x));
            EXPECT_EQ(interact->penDown(pen, 0, scale) == kOfxStatOK, hit);
            // Ends the drag before the next pen down. A click without motion writes the stored
            // centre back, so P stays at (50, 50) for the following rows.
            interact->penUp(pen, 0, scale);
        }
    }
}

TEST_F(OverlayTest, PointDragIsOneEditBlockAndLeavesTheImage) {
    start("kinds.xml", with(kindParams(), "center", {0.25, 0.5}), 200, 100);
    keepOnly(kPoint);
    // The pen goes down 5 off the centre on both axes. That offset is not kept: the next motion to
    // (100, 25) puts the point exactly under the pen, at 100 / 200 and 25 / 100.
    ASSERT_EQ(interact->penDown({55, 45}, 0), kOfxStatOK);
    EXPECT_EQ(events(), (std::vector<std::string>{"begin Drag center"}));  // pen down writes nothing
    ASSERT_EQ(interact->penMotion({100, 25}, 0), kOfxStatOK);
    EXPECT_EQ(value("center"), (std::vector<double>{0.5, 0.25}));
    ASSERT_EQ(interact->draw(0), kOfxStatOK);  // drawn at the drag position
    // First end of the horizontal arm: the dragged x of 100 less 15.
    EXPECT_EQ(shapes().at(0).points.at(0).x, 85.0);
    ASSERT_EQ(interact->penMotion({-20, 150}, 0), kOfxStatOK);
    ASSERT_EQ(interact->penUp({-20, 150}, 0), kOfxStatOK);
    // Positions off the canvas are stored unclamped: -20 / 200 and 150 / 100.
    EXPECT_EQ(value("center"), (std::vector<double>{-0.1, 1.5}));
    // The last write repeats the drag position after the block has ended.
    EXPECT_EQ(events(), (std::vector<std::string>{"begin Drag center", "set center", "set center", "end",
                                                  "set center"}));
    EXPECT_EQ(interact->penMotion({10, 10}, 0), kOfxStatReplyDefault);
}

TEST_F(OverlayTest, PointClickedWithoutMovingWritesItsPositionBackAfterTheBlock) {
    start("kinds.xml", with(kindParams(), "center", {0.25, 0.5}), 200, 100);
    keepOnly(kPoint);
    ASSERT_EQ(interact->penDown({60, 40}, 0), kOfxStatOK);
    ASSERT_EQ(interact->penUp({60, 40}, 0), kOfxStatOK);
    // The pen is 10 away from the point on both axes, yet the value written after the block is the
    // position held since pen down, not that of the pen. A plain click thus leaves the centre at
    // 0.25, 0.5.
    EXPECT_EQ(events(), (std::vector<std::string>{"begin Drag center", "end", "set center"}));
    EXPECT_EQ(value("center"), (std::vector<double>{0.25, 0.5}));
}

TEST_F(OverlayTest, PointWithoutItsParameterDrawsAtTheCentreAndRefusesDrags) {
    // Covers two ways of being unbound, the second being a parameter of the right name with the
    // wrong type.
    for (const std::string otherType : {"", kOfxParamTypeDouble}) {
        SCOPED_TRACE(otherType);
        restartWithOnly(kPoint, "kinds.xml", without(kindParams(), "center", otherType), 200, 100);
        ASSERT_EQ(interact->draw(0), kOfxStatOK);
        EXPECT_EQ(shapes().at(0).points.at(0).x, 85.0);  // (100, 50) less 15
        EXPECT_EQ(shapes().at(0).points.at(0).y, 50.0);
        // This is the very point where the overlay is drawn, so only the missing parameter can
        // cause the refusal. No edit block may be opened either, or the host would be left with a
        // begin that has no end.
        EXPECT_EQ(interact->penDown({100, 50}, 0), kOfxStatReplyDefault);
        EXPECT_TRUE(events().empty());
    }
}

TEST_F(OverlayTest, LosingFocusEndsTheDragAndItsBlock) {
    start("kinds.xml", with(kindParams(), "center", {0.25, 0.5}), 200, 100);
    keepOnly(kPoint);
    ASSERT_EQ(interact->penDown({50, 50}, 0), kOfxStatOK);
    ASSERT_EQ(interact->penMotion({60, 60}, 0), kOfxStatOK);
    ASSERT_EQ(interact->loseFocus(0), kOfxStatOK);
    // Unlike a pen up, losing focus closes the block without the extra write after it. The value
    // from the last motion stays in place.
    EXPECT_EQ(events(), (std::vector<std::string>{"begin Drag center", "set center", "end"}));
    EXPECT_FALSE(overlays[0]->isDragging());
    EXPECT_EQ(interact->penMotion({70, 70}, 0), kOfxStatReplyDefault);
    EXPECT_EQ(interact->penUp({70, 70}, 0), kOfxStatReplyDefault);
    // The late motion and pen up must not log a second end or another write.
    EXPECT_EQ(events().size(), 3u);
}

TEST_F(OverlayTest, APenDownWithoutPenUpEndsTheEarlierBlockFirst) {
    start("kinds.xml", with(kindParams(), "center", {0.25, 0.5}), 200, 100);
    keepOnly(kPoint);
    OFX::OverlayBase& point = *overlays[0];
    ASSERT_EQ(interact->penDown({50, 50}, 0), kOfxStatOK);
    ASSERT_EQ(interact->penMotion({60, 50}, 0), kOfxStatOK);
    // The same overlay grabbed again, its pen up lost: the blocks do not nest.
    ASSERT_EQ(interact->penDown({60, 50}, 0), kOfxStatOK);
    ASSERT_EQ(interact->penUp({60, 50}, 0), kOfxStatOK);
    // The second pen down closes the open block before beginning its own. The first block gets no
    // write after its end, because only a pen up does that.
    EXPECT_EQ(events(), (std::vector<std::string>{"begin Drag center", "set center", "end",
                                                  "begin Drag center", "end", "set center"}));
    EXPECT_FALSE(point.isDragging());
}

TEST_F(OverlayTest, AnOverlayHiddenMidDragEndsItsBlockAndLetsGo) {
    start("visible.xml", {{kOfxParamTypeDouble2D, "center", {0.5, 0.5}}, {kOfxParamTypeBoolean, "show", {1}}},
          200, 100);
    ASSERT_EQ(interact->penDown({100, 50}, 0), kOfxStatOK);
    ASSERT_EQ(interact->penMotion({110, 50}, 0), kOfxStatOK);
    // Changed on the instance directly, in the middle of the drag. The change itself does not show
    // up in the events checked below.
    instance->param("show")->setValue({0});
    // The first pen event after hiding is declined and its position dropped, so the centre keeps
    // 110 / 200 = 0.55 from the motion before. The block is still ended, which keeps begin and end
    // paired.
    EXPECT_EQ(interact->penMotion({120, 50}, 0), kOfxStatReplyDefault);
    EXPECT_EQ(interact->penUp({120, 50}, 0), kOfxStatReplyDefault);
    EXPECT_EQ(events(), (std::vector<std::string>{"begin Drag center", "set center", "end"}));
    EXPECT_EQ(value("center"), (std::vector<double>{0.55, 0.5}));
    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    // A hidden overlay issues no draw calls at all, not even the colour and line settings.
    EXPECT_TRUE(calls().empty());
}

TEST_F(OverlayTest, TheTopOverlayTakesThePenWhereOverlaysOverlap) {
    // Every kind stands on the canvas centre (100, 50); the line is last.
    start("kinds.xml", kindParams(), 200, 100);
    ASSERT_EQ(interact->penDown({100, 50}, 0), kOfxStatOK);
    ASSERT_EQ(interact->penUp({100, 50}, 0), kOfxStatOK);
    // Only one overlay may open a block, and the last in the list wins. A click on the line ends
    // without the extra write that the point makes.
    EXPECT_EQ(events(), (std::vector<std::string>{"begin Drag line center", "end"}));
}

}  // namespace
}  // namespace overlaytest
