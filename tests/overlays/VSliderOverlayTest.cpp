// The vertical slider: track, ticks, handle, hits along the track, clamped drags.
#include "OverlayTestSupport.h"

namespace overlaytest {
namespace {

// Each test puts the vertical slider alone on an overlay, feeds it draws or pen events, and
// compares the shapes, the "level" value and the event log. The track runs from 0.1 to 0.9 of the
// height and maps linearly to values 0 to 1, so on a 100 high image y = 30 gives (30 - 10) / 80 =
// 0.25. Drawn sizes follow the pixel scale while the track follows the image size, which is why
// the second drawing case changes both. Drags go through pen down, motion and up, in that order.
TEST_F(OverlayTest, VSliderDrawsTrackTicksAndHandle) {
    struct Case {
        int width, height;
        double level;
        OfxPointD scale;
        std::vector<Shape> shapes;
    };
    const Case cases[] = {
        // X = 0.25 of 200, track 10..90, value 0.5 at 50.
        {200,
         100,
         0.5,
         {1, 1},
         {{kOfxDrawPrimitiveLines, {{50, 10}, {50, 90}}},
          {kOfxDrawPrimitiveLines, {{42, 10}, {58, 10}}},
          {kOfxDrawPrimitiveLines, {{44.4, 50}, {55.6, 50}}},
          {kOfxDrawPrimitiveLines, {{42, 90}, {58, 90}}},
          {kOfxDrawPrimitiveRectangle, {{38, 44}, {62, 56}}},
          {kText, {{50, 105}}, "Level"}}},
        // A value above 1 is drawn at the top.
        {400,
         300,
         1.7,
         {2, 0.5},
         {{kOfxDrawPrimitiveLines, {{100, 30}, {100, 270}}},
          {kOfxDrawPrimitiveLines, {{84, 30}, {116, 30}}},
          {kOfxDrawPrimitiveLines, {{88.8, 150}, {111.2, 150}}},
          {kOfxDrawPrimitiveLines, {{84, 270}, {116, 270}}},
          {kOfxDrawPrimitiveRectangle, {{76, 267}, {124, 273}}},
          {kText, {{100, 277.5}}, "Level"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        restartWithOnly(kVSlider, "kinds.xml", with(kindParams(), "level", {c.level}), c.width, c.height);
        ASSERT_EQ(interact->draw(0, c.scale), kOfxStatOK);
        expectShapes(shapes(), c.shapes);
    }
}

TEST_F(OverlayTest, VSliderIsHitAlongItsWholeTrack) {
    start("kinds.xml", kindParams(), 200, 100);  // X = 50, track 10..90
    keepOnly(kVSlider);
    // The reach is 25 on each side of the track and past each end: x = 75 is 25 from X = 50 and
    // hits, y = -15 is 25 below the track's start at 10 and hits, one unit further misses.
    const std::pair<OfxPointD, bool> cases[] = {
        {{75, 50}, true},   {{76, 50}, false}, {{25, 80}, true},   {{50, -15}, true},
        {{50, -16}, false}, {{50, 115}, true}, {{50, 116}, false},
    };
    for (const auto& [pen, hit] : cases) {
        SCOPED_TRACE(std::to_string(pen.x) + "," + std::to_string(pen.y));
        EXPECT_EQ(interact->penDown(pen, 0) == kOfxStatOK, hit);
        // Ends any drag the press began, so that the next case starts with no drag under way.
        interact->penUp(pen, 0);
    }
}

TEST_F(OverlayTest, VSliderWritesOnlyWhenThePenMovesAndClamps) {
    start("kinds.xml", kindParams(), 200, 100);
    keepOnly(kVSlider);
    ASSERT_EQ(interact->penDown({50, 20}, 0), kOfxStatOK);
    // The press at y = 20 corresponds to 0.125, yet the value stays 0.5: pressing opens the edit
    // block but writes nothing.
    EXPECT_EQ(value("level"), (std::vector<double>{0.5}));
    EXPECT_EQ(events(), (std::vector<std::string>{"begin Drag slider"}));
    ASSERT_EQ(interact->penMotion({50, 130}, 0), kOfxStatOK);
    EXPECT_EQ(value("level"), (std::vector<double>{1.0}));
    ASSERT_EQ(interact->penMotion({50, -50}, 0), kOfxStatOK);
    EXPECT_EQ(value("level"), (std::vector<double>{0.0}));
    // Only y counts during a drag; x = 80 lies outside the hit area and the drag still goes on.
    ASSERT_EQ(interact->penMotion({80, 30}, 0), kOfxStatOK);
    ASSERT_EQ(interact->penUp({80, 30}, 0), kOfxStatOK);
    EXPECT_EQ(value("level"), (std::vector<double>{0.25}));
    // One write per motion; the release at the last position adds none and just closes the block.
    EXPECT_EQ(events(),
              (std::vector<std::string>{"begin Drag slider", "set level", "set level", "set level", "end"}));
}

TEST_F(OverlayTest, VSliderWithoutItsParameterRefusesDrags) {
    start("kinds.xml", without(kindParams(), "level", kOfxParamTypeInteger), 200, 100);
    keepOnly(kVSlider);
    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    // Index 4 is the handle, drawn after the track line and the three ticks.
    expectShapes({shapes().at(4)}, {{kOfxDrawPrimitiveRectangle, {{38, 44}, {62, 56}}}});  // at 0.5
    EXPECT_EQ(interact->penDown({50, 50}, 0), kOfxStatReplyDefault);
}

}  // namespace
}  // namespace overlaytest
