// The radius overlay: ring, edge handle, hits anywhere on the ring, clamped drags.
#include "OverlayTestSupport.h"

namespace overlaytest {
namespace {

TEST_F(OverlayTest, RadiusDrawsItsRingAndHandle) {
    struct Case {
        int width, height;
        OfxPointD center;
        double radius;
        OfxPointD scale;
        std::vector<Shape> shapes;
    };
    // The radius is a fraction of the shorter side: 0.1 of 300 is 30 in the second row, around
    // (100, 150). The handle is centred on the right edge of the ring, 4 pixels either way, and
    // the label sits 20 pixels above the top: 150 + 30 + 20 = 200.
    const Case cases[] = {
        // C = (100, 50), R = 0.4 of 100; the ring is in canvas units, the handle's both sides follow sx.
        {200,
         100,
         {0.5, 0.5},
         0.4,
         {2, 0.5},
         {{kOfxDrawPrimitiveEllipse, {{60, 10}, {140, 90}}},
          {kOfxDrawPrimitiveRectangle, {{132, 42}, {148, 58}}},
          {kText, {{100, 100}}, "Radius"}}},
        {400,
         300,
         {0.25, 0.5},
         0.1,
         {1, 1},
         {{kOfxDrawPrimitiveEllipse, {{70, 120}, {130, 180}}},
          {kOfxDrawPrimitiveRectangle, {{126, 146}, {134, 154}}},
          {kText, {{100, 200}}, "Radius"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        restartWithOnly(kRadius, "kinds.xml",
                        with(with(kindParams(), "center", {c.center.x, c.center.y}), "radius", {c.radius}),
                        c.width, c.height);
        ASSERT_EQ(interact->draw(0, c.scale), kOfxStatOK);
        EXPECT_EQ(calls().at(1).lineWidth, 2.0f);
        expectShapes(shapes(), c.shapes);
    }
}

TEST_F(OverlayTest, RadiusIsHitAnywhereOnItsRing) {
    start("kinds.xml", kindParams(), 200, 100);  // C = (100, 50), R = 40
    keepOnly(kRadius);
    // A hit depends on the distance to the ring, up to and including 25. At x = 165 the pen is 65
    // from the centre, 25 outside the ring; at 115 it is 15 from the centre, 25 inside. The first
    // row hits the top of the ring, far from the handle.
    const std::pair<OfxPointD, bool> cases[] = {
        {{100, 90}, true}, {{165, 50}, true}, {{166, 50}, false}, {{115, 50}, true}, {{114, 50}, false},
    };
    for (const auto& [pen, hit] : cases) {
        SCOPED_TRACE(pen.x);
        EXPECT_EQ(interact->penDown(pen, 0) == kOfxStatOK, hit);
        // Releases without motion, which has to leave R at 40 for the next row.
        interact->penUp(pen, 0);
    }
}

TEST_F(OverlayTest, RadiusDragIsClampedAndOneEditBlock) {
    start("kinds.xml", kindParams(), 200, 100);
    keepOnly(kRadius);
    ASSERT_EQ(interact->penDown({140, 50}, 0), kOfxStatOK);
    ASSERT_EQ(interact->penMotion({100, 50}, 0), kOfxStatOK);  // onto the centre
    EXPECT_EQ(value("radius"), (std::vector<double>{0.001}));
    ASSERT_EQ(interact->penMotion({1000, 50}, 0), kOfxStatOK);  // far outside
    // The pen is 900 from the centre, or 9 times the shorter side, and the value stops at the
    // upper limit of 1.
    EXPECT_EQ(value("radius"), (std::vector<double>{1.0}));
    ASSERT_EQ(interact->penMotion({100, 80}, 0), kOfxStatOK);
    ASSERT_EQ(interact->penUp({100, 80}, 0), kOfxStatOK);
    EXPECT_EQ(value("radius"), (std::vector<double>{0.3}));
    // One write for each motion, all inside the block; unlike the point, nothing is written after
    // the end.
    EXPECT_EQ(events(), (std::vector<std::string>{"begin Drag radius", "set radius", "set radius",
                                                  "set radius", "end"}));
}

TEST_F(OverlayTest, RadiusOfZeroIsGrabbedAtItsCentreAndWritesNoNaN) {
    start("kinds.xml", with(kindParams(), "radius", {0.0}), 200, 100);
    keepOnly(kRadius);
    // With a radius of 0 the ring shrinks to its centre, so a pen there is at distance 0 and grabs
    // it. The motion then has zero length as well, and the result must be the lower limit of
    // 0.001.
    ASSERT_EQ(interact->penDown({100, 50}, 0), kOfxStatOK);
    ASSERT_EQ(interact->penMotion({100, 50}, 0), kOfxStatOK);
    ASSERT_EQ(interact->penUp({100, 50}, 0), kOfxStatOK);
    EXPECT_EQ(value("radius"), (std::vector<double>{0.001}));
}

TEST_F(OverlayTest, RadiusNeedsOnlyItsRadiusParameter) {
    // Without the radius: drawn at 0.1, not dragged.
    start("kinds.xml", without(kindParams(), "radius"), 200, 100);
    keepOnly(kRadius);
    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    expectShapes({shapes().at(0)}, {{kOfxDrawPrimitiveEllipse, {{90, 40}, {110, 60}}}});
    // The pen is on the drawn ring, so the refusal is due to the missing parameter.
    EXPECT_EQ(interact->penDown({110, 50}, 0), kOfxStatReplyDefault);

    // Without the centre: around the canvas centre, and dragged.
    restartWithOnly(kRadius, "kinds.xml", without(kindParams(), "center"), 200, 100);
    // The centre falls back to (100, 50), which puts the ring of 40 under this pen. The motion to
    // 150 then gives 50 / 100.
    ASSERT_EQ(interact->penDown({140, 50}, 0), kOfxStatOK);
    ASSERT_EQ(interact->penMotion({150, 50}, 0), kOfxStatOK);
    ASSERT_EQ(interact->penUp({150, 50}, 0), kOfxStatOK);
    EXPECT_EQ(value("radius"), (std::vector<double>{0.5}));
}

}  // namespace
}  // namespace overlaytest
