// The vector overlay: shaft, head and centre; hits at the head and the outer shaft.
#include "OverlayTestSupport.h"

namespace overlaytest {
namespace {

TEST_F(OverlayTest, VectorDrawsShaftHeadAndCentre) {
    struct Case {
        int width, height;
        OfxPointD center;
        double direction, magnitude;
        OfxPointD scale;
        std::vector<Shape> shapes;
    };
    const Case cases[] = {
        // C = (100, 50), length 1 of 100 at 0 degrees: tip (200, 50); barbs of 12 at +-25 degrees.
        {200,
         100,
         {0.5, 0.5},
         0,
         1,
         {1, 1},
         {{kOfxDrawPrimitiveLines, {{100, 50}, {200, 50}}},
          {kOfxDrawPrimitiveLines,
           {{200, 50},
            {189.1243065555602, 55.071419140888395},
            {200, 50},
            {189.1243065555602, 44.928580859111605}}},
          {kOfxDrawPrimitiveEllipse, {{96, 46}, {104, 54}}},
          {kText, {{210, 50}}, "Vector"}}},
        // C = (100, 150), 0.5 of 300 at 90 degrees: tip (100, 300); barbs and label follow sx.
        {400,
         300,
         {0.25, 0.5},
         90,
         0.5,
         {2, 0.5},
         {{kOfxDrawPrimitiveLines, {{100, 150}, {100, 300}}},
          {kOfxDrawPrimitiveLines,
           {{100, 300},
            {89.85716171822322, 278.2486131111204},
            {100, 300},
            {110.14283828177679, 278.2486131111204}}},
          {kOfxDrawPrimitiveEllipse, {{92, 148}, {108, 152}}},
          {kText, {{120, 300}}, "Vector"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        TearDown();
        SetUp();
        auto params = with(kindParams(), "center", {c.center.x, c.center.y});
        params = with(with(params, "direction", {c.direction}), "magnitude", {c.magnitude});
        start("kinds.xml", params, c.width, c.height);
        keepOnly(kVector);
        ASSERT_EQ(interact->draw(0, c.scale), kOfxStatOK);
        expectShapes(shapes(), c.shapes);
    }
}

TEST_F(OverlayTest, VectorIsHitAtItsHeadAndOuterShaft) {
    struct Case {
        double magnitude;
        OfxPointD pen;
        bool hit;
    };
    const Case cases[] = {
        // Tip (200, 50); the head point 6 inside it takes a disc of 25 + 12.
        {1, {231, 50}, true},
        {1, {232, 50}, false},
        {1, {140, 74}, true},  // the shaft beyond 0.3 of its length, a square of 25
        {1, {140, 76}, false},
        {1, {125, 74}, false},  // the inner part of the shaft
        {1, {100, 50}, false},  // the centre
        // No length: only the tip, at the centre; nothing divides by the length.
        {0, {131, 50}, true},
        {0, {132, 50}, false},
        {0, {100, 80}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.magnitude) + ": " + std::to_string(c.pen.x) + "," +
                     std::to_string(c.pen.y));
        restartWithOnly(kVector, "kinds.xml", with(kindParams(), "magnitude", {c.magnitude}), 200, 100);
        EXPECT_EQ(interact->penDown(c.pen, 0) == kOfxStatOK, c.hit);
        interact->penUp(c.pen, 0);
    }
}

TEST_F(OverlayTest, VectorDragTurnsAndResizes) {
    start("kinds.xml", kindParams(), 200, 100);
    keepOnly(kVector);
    ASSERT_EQ(interact->penDown({200, 50}, 0), kOfxStatOK);
    ASSERT_EQ(interact->penMotion({130, 90}, 0), kOfxStatOK);
    EXPECT_NEAR(value("direction")[0], 53.13010235415598, 1e-9);
    EXPECT_EQ(value("magnitude"), (std::vector<double>{0.5}));
    ASSERT_EQ(interact->penMotion({1000, 50}, 0), kOfxStatOK);
    EXPECT_EQ(value("magnitude"), (std::vector<double>{1.0}));
    ASSERT_EQ(interact->penMotion({100.5, 50}, 0), kOfxStatOK);
    EXPECT_EQ(value("magnitude"), (std::vector<double>{0.01}));
    ASSERT_EQ(interact->penUp({100.5, 50}, 0), kOfxStatOK);
    EXPECT_EQ(events(), (std::vector<std::string>{"begin Drag vector", "set direction", "set magnitude",
                                                  "set direction", "set magnitude", "set direction",
                                                  "set magnitude", "end"}));
}

TEST_F(OverlayTest, VectorWithoutMagnitudeKeepsItsFixedLength) {
    // Fixed length 0.2 of 100: tip (120, 50).
    start("kinds.xml", without(kindParams(), "magnitude"), 200, 100);
    keepOnly(kVector);
    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    EXPECT_NEAR(shapes().at(0).points.at(1).x, 120.0, 1e-5);  // the fixed length is a float
    ASSERT_EQ(interact->penDown({120, 50}, 0), kOfxStatOK);
    ASSERT_EQ(interact->penMotion({50, 50}, 0), kOfxStatOK);  // left of the centre
    EXPECT_NEAR(value("direction")[0], 180.0, 1e-12);
    ASSERT_EQ(interact->penMotion({100, 0}, 0), kOfxStatOK);  // straight below
    EXPECT_NEAR(value("direction")[0], 270.0, 1e-12);
    ASSERT_EQ(interact->penUp({100, 0}, 0), kOfxStatOK);
    EXPECT_EQ(events(),
              (std::vector<std::string>{"begin Drag vector", "set direction", "set direction", "end"}));
}

TEST_F(OverlayTest, VectorWithoutDirectionRefusesDrags) {
    start("kinds.xml", without(kindParams(), "direction"), 200, 100);
    keepOnly(kVector);
    EXPECT_EQ(interact->penDown({200, 50}, 0), kOfxStatReplyDefault);
}

}  // namespace
}  // namespace overlaytest
