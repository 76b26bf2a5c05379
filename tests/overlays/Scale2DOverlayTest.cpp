// The 2D-scale overlay: box, three handles, corner first, components as stored.
#include "OverlayTestSupport.h"

namespace overlaytest {
namespace {

TEST_F(OverlayTest, Scale2DDrawsItsBoxHandlesAndCross) {
    struct Case {
        OfxPointD scale;
        std::vector<Shape> shapes;
    };
    // C = (100, 50); half sizes 0.25 of 200 and 0.2 of 100: box 50..150 by 30..70.
    const std::vector<Shape> box = {
        {kOfxDrawPrimitiveLines,
         {{50, 30}, {150, 30}, {150, 30}, {150, 70}, {150, 70}, {50, 70}, {50, 70}, {50, 30}}}};
    // Handles come in the order X (right edge), Y (top edge), corner, each 8 pixels either way;
    // the cross reaches 5 and the label stands 15 above the box. With scale (2, 0.5) that makes
    // 16, 10 and 7.5, while the box itself stays in canvas units.
    const Case cases[] = {
        {{1, 1},
         {box[0],
          {kOfxDrawPrimitiveRectangle, {{142, 42}, {158, 58}}},
          {kOfxDrawPrimitiveRectangle, {{92, 62}, {108, 78}}},
          {kOfxDrawPrimitiveRectangle, {{142, 62}, {158, 78}}},
          {kOfxDrawPrimitiveLines, {{95, 50}, {105, 50}}},
          {kOfxDrawPrimitiveLines, {{100, 45}, {100, 55}}},
          {kText, {{100, 85}}, "Scale"}}},
        // Handles and cross follow sx on both axes; the label follows sy.
        {{2, 0.5},
         {box[0],
          {kOfxDrawPrimitiveRectangle, {{134, 34}, {166, 66}}},
          {kOfxDrawPrimitiveRectangle, {{84, 54}, {116, 86}}},
          {kOfxDrawPrimitiveRectangle, {{134, 54}, {166, 86}}},
          {kOfxDrawPrimitiveLines, {{90, 50}, {110, 50}}},
          {kOfxDrawPrimitiveLines, {{100, 40}, {100, 60}}},
          {kText, {{100, 77.5}}, "Scale"}}},
    };
    // One start serves both rows, because drawing changes no parameter and only the pixel scale
    // differs.
    start("kinds.xml", kindParams(), 200, 100);
    keepOnly(kScale2D);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale.x);
        ASSERT_EQ(interact->draw(0, c.scale), kOfxStatOK);
        EXPECT_EQ(calls().at(1).lineWidth, 1.5f);
        expectShapes(shapes(), c.shapes);
    }
}

TEST_F(OverlayTest, Scale2DHandlesAreTestedCornerFirst) {
    struct Case {
        std::vector<double> scale;
        OfxPointD pen, moveTo;
        const char* block;  // null: no hit
        std::vector<double> written;
    };
    // A corner drag sets both components from the distance to the centre (100, 50): moving to
    // (300, 50) gives 200 / 200 = 1 and 0 / 100, raised to the minimum of 0.01. The X and Y
    // handles change one component and keep the other. In the last row the corner is at (102, 51),
    // so the corner wins although the pen is exactly on the X handle.
    const Case cases[] = {
        {{0.25, 0.2}, {150, 70}, {300, 50}, "Drag scale corner", {1.0, 0.01}},
        {{0.25, 0.2}, {150, 45}, {300, 50}, "Drag scale corner", {1.0, 0.01}},  // 25 from the corner too
        {{0.25, 0.2}, {150, 40}, {180, 0}, "Drag scale X", {0.4, 0.2}},
        {{0.25, 0.2}, {100, 70}, {100, 100}, "Drag scale Y", {0.25, 0.5}},
        {{0.25, 0.2}, {200, 50}, {0, 0}, nullptr, {0.25, 0.2}},
        {{0.01, 0.01},
         {102, 50},
         {120, 50},
         "Drag scale corner",
         {0.1, 0.01}},  // a tiny box: always the corner
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pen.x) + "," + std::to_string(c.pen.y));
        restartWithOnly(kScale2D, "kinds.xml", with(kindParams(), "scale", c.scale), 200, 100);
        const bool hit = interact->penDown(c.pen, 0) == kOfxStatOK;
        ASSERT_EQ(hit, c.block != nullptr);
        if (!hit) continue;
        ASSERT_EQ(interact->penMotion(c.moveTo, 0), kOfxStatOK);
        ASSERT_EQ(interact->penUp(c.moveTo, 0), kOfxStatOK);
        EXPECT_EQ(value("scale"), c.written);
        // One motion makes one write, and the pen up only closes the block.
        EXPECT_EQ(events(), (std::vector<std::string>{std::string("begin ") + c.block, "set scale", "end"}));
    }
}

TEST_F(OverlayTest, Scale2DReadsItsCentreAsStoredWhateverTheCoordinateSystem) {
    start("centered_aspect.xml",
          {{kOfxParamTypeDouble2D, "center", {0.5, 0.5}},
           {kOfxParamTypeDouble2D, "scale", {0.25, 0.2}},
           {kOfxParamTypeDouble2D, "radii", {0.3, 0.2}}},
          400, 200);
    keepOnly(1);
    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    // Centre (200, 100) as stored (converted it would be (300, 200)); half sizes 100 and 40.
    EXPECT_EQ(shapes().at(0).points.at(0).x, 100.0);
    EXPECT_EQ(shapes().at(0).points.at(0).y, 60.0);
    // The corner handle of the box: 200 + 0.25 * 400 across and 100 + 0.2 * 200 up.
    ASSERT_EQ(interact->penDown({300, 140}, 0), kOfxStatOK);
    ASSERT_EQ(interact->penMotion({320, 180}, 0), kOfxStatOK);
    ASSERT_EQ(interact->penUp({320, 180}, 0), kOfxStatOK);
    // Each component uses its own side of the canvas, with no correction for aspect: 120 / 400 =
    // 0.3 and 80 / 200 = 0.4.
    EXPECT_EQ(value("scale"), (std::vector<double>{0.3, 0.4}));
}

TEST_F(OverlayTest, Scale2DWithoutItsScaleDrawsTheDefaultAndRefusesDrags) {
    start("kinds.xml", without(kindParams(), "scale"), 200, 100);
    keepOnly(kScale2D);
    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    EXPECT_EQ(shapes().at(0).points.at(0).x, 60.0);  // 100 - 0.2 * 200
    EXPECT_EQ(shapes().at(0).points.at(0).y, 30.0);  // 50 - 0.2 * 100
    // The pen is on the corner of the default box, (100 + 40, 50 + 20), so a bound scale would
    // have been grabbed here.
    EXPECT_EQ(interact->penDown({140, 70}, 0), kOfxStatReplyDefault);
}

}  // namespace
}  // namespace overlaytest
