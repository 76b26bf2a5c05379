// The legacy centre crosshair, drawn and dragged through the headless host.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GenericInteractTestSupport.h"
#include "ofxKeySyms.h"
#include "overlays/PointOverlayInteract.h"

namespace {

using interacttest::GenericInteractTest;
using interacttest::HostParam;
using Events = std::vector<std::string>;

// Fixture that fixes two choices for the tests below: the project manager.xml and the entry point
// PointOverlayDescriptor::overlayMain. Each test therefore drives the crosshair through OFX
// interact actions and sees only status codes, draw calls, parameter values and logged events.
class PointOverlayInteractTest : public GenericInteractTest {
  protected:
    // The instance is started first and the interact chosen second; after that the tests use the
    // inherited interact pointer. A width and height of 0 stand for a host without a source image.
    void startCrosshair(const std::vector<HostParam>& params, int width, int height) {
        start("manager.xml", params, width, height, "");
        useInteract(&OFX::InteractMainEntry<OFX::PointOverlayDescriptor>::overlayMain);
    }
};

// The pair is a fraction of the canvas, not pixels: 0.25, 0.75 on 640 by 360 puts the crosshair at
// (160, 270).
std::vector<HostParam> centreAt(double u, double v) {
    return {{kOfxParamTypeDouble2D, "center", {u, v}}};
}

TEST_F(PointOverlayInteractTest, DrawsTheCrosshairAtTheCentreInCanvasUnits) {
    // The position column does not depend on the scale column: the first two rows differ only in
    // zoom and expect the same point. The last row has a parameter of the right name but of type
    // Double, which must count as unbound, so its 0.1 is ignored and the centre (320, 180) is
    // used.
    const struct {
        const char* what;
        std::vector<HostParam> params;
        int width, height;
        OfxPointD scale;
        OfxPointD position;  // expected crosshair position
    } cases[] = {
        {"bound, 640 x 360", centreAt(0.25, 0.75), 640, 360, {1, 1}, {160, 270}},
        {"bound, zoomed out", centreAt(0.25, 0.75), 640, 360, {2, 0.5}, {160, 270}},
        {"no source: 1920 x 1080", centreAt(0.5, 0.5), 0, 0, {1, 1}, {960, 540}},
        {"unbound: the canvas centre", {}, 640, 360, {1, 1}, {320, 180}},
        {"another kind: unbound", {{kOfxParamTypeDouble, "center", {0.1}}}, 640, 360, {1, 1}, {320, 180}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startCrosshair(c.params, c.width, c.height);
        ASSERT_EQ(interact->draw(0, c.scale), kOfxStatOK);
        const std::vector<ofxhost::DrawCall>& calls = interact->lastDraw().calls();
        // Must stop the test on failure, since the checks below index calls[0] to calls[5]. The
        // order is fixed too: the colour, width and stipple are set before the shapes that use
        // them.
        ASSERT_EQ(calls.size(), 6u);
        EXPECT_EQ(calls[0].op, "setColour");
        EXPECT_EQ(calls[0].colour.r, 1.0f);
        EXPECT_EQ(calls[0].colour.g, 1.0f);
        EXPECT_EQ(calls[0].colour.b, 1.0f);
        EXPECT_EQ(calls[0].colour.a, 1.0f);
        EXPECT_EQ(calls[1].op, "setLineWidth");
        EXPECT_EQ(calls[1].lineWidth, 2.0f);
        EXPECT_EQ(calls[2].op, "setLineStipple");
        EXPECT_EQ(calls[2].stipple, kOfxDrawLineStipplePatternSolid);

        const OfxPointD p = c.position;
        // Sizes are in screen pixels, so they are multiplied by the pixel scale while the position
        // is not. With scale (2, 0.5) at (160, 270) the arms run from 130 to 190 across and from
        // 262.5 to 277.5 up.
        const double sx = c.scale.x;
        const double sy = c.scale.y;
        EXPECT_EQ(calls[3].primitive, kOfxDrawPrimitiveLines);
        const std::vector<OfxPointD> arms = {
            {p.x - 15 * sx, p.y}, {p.x + 15 * sx, p.y}, {p.x, p.y - 15 * sy}, {p.x, p.y + 15 * sy}};
        ASSERT_EQ(calls[3].points.size(), arms.size());
        for (size_t i = 0; i < arms.size(); ++i) {
            EXPECT_DOUBLE_EQ(calls[3].points[i].x, arms[i].x) << i;
            EXPECT_DOUBLE_EQ(calls[3].points[i].y, arms[i].y) << i;
        }
        EXPECT_EQ(calls[4].primitive, kOfxDrawPrimitiveEllipse);
        ASSERT_EQ(calls[4].points.size(), 2u);
        // The ellipse is given by two opposite corners of its bounding box, not by centre and
        // radius.
        EXPECT_DOUBLE_EQ(calls[4].points[0].x, p.x - 10.5 * sx);
        EXPECT_DOUBLE_EQ(calls[4].points[0].y, p.y - 10.5 * sy);
        EXPECT_DOUBLE_EQ(calls[4].points[1].x, p.x + 10.5 * sx);
        EXPECT_DOUBLE_EQ(calls[4].points[1].y, p.y + 10.5 * sy);
        EXPECT_EQ(calls[5].op, "drawText");
        EXPECT_EQ(calls[5].text, "center");
        EXPECT_EQ(calls[5].alignment, 7);
        ASSERT_EQ(calls[5].points.size(), 1u);
        EXPECT_DOUBLE_EQ(calls[5].points[0].x, p.x);
        // The label hangs below the lower arm: at scale 1 its anchor is 22.5 under the centre,
        // where the arm ends at 15.
        EXPECT_DOUBLE_EQ(calls[5].points[0].y, p.y - 22.5 * sy);
    }
}

TEST_F(PointOverlayInteractTest, DragWritesEveryMotionWithoutAnEditBlock) {
    startCrosshair(centreAt(0.5, 0.5), 640, 360);
    // The hit square is 15 canvas units either way, whatever the zoom.
    EXPECT_EQ(interact->penDown({336, 196}, 0, {4, 4}), kOfxStatReplyDefault);
    EXPECT_EQ(interact->penMotion({400, 200}, 0), kOfxStatReplyDefault);  // not dragging
    EXPECT_EQ(interact->penUp({400, 200}, 0), kOfxStatReplyDefault);
    // The centre is (320, 180), so this pen is exactly 15 away on both axes and the edge counts as
    // a hit, while 16 away missed above. Were the square scaled by the zoom of 4, both would hit.
    EXPECT_EQ(interact->penDown({335, 195}, 0, {4, 4}), kOfxStatOK);

    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    EXPECT_EQ(interact->lastDraw().calls()[0].colour.r, 0.0f);  // green while dragged
    EXPECT_EQ(interact->lastDraw().calls()[0].colour.g, 1.0f);

    // Counted after the pen down, so the three redraws expected below are those of two motions and
    // the pen up.
    const int redraws = interact->redrawRequests();
    EXPECT_EQ(interact->penMotion({160, 90}, 0), kOfxStatOK);
    // The pen position is divided by the canvas size: 160 / 640 and 90 / 360.
    EXPECT_EQ(value("center"), (std::vector<double>{0.25, 0.25}));
    // Off the image: not clamped.
    EXPECT_EQ(interact->penMotion({-64, 720}, 0), kOfxStatOK);
    EXPECT_EQ(value("center"), (std::vector<double>{-0.1, 2.0}));
    EXPECT_EQ(interact->penUp({-64, 720}, 0), kOfxStatOK);
    EXPECT_EQ(interact->redrawRequests(), redraws + 3);
    // Pen up adds no write of its own, and no begin or end surrounds the two writes.
    EXPECT_EQ(events(), (Events{"set center", "set center"}));
    EXPECT_EQ(interact->penMotion({0, 0}, 0), kOfxStatReplyDefault);
    EXPECT_EQ(interact->penUp({0, 0}, 0), kOfxStatReplyDefault);
}

TEST_F(PointOverlayInteractTest, LosingFocusEndsTheDragAndKeysAreLeftToTheHost) {
    startCrosshair(centreAt(0.5, 0.5), 640, 360);
    ASSERT_EQ(interact->penDown({320, 180}, 0), kOfxStatOK);
    const int redraws = interact->redrawRequests();
    interact->loseFocus(0);
    EXPECT_EQ(interact->redrawRequests(), redraws + 1);
    // Focus loss ends the drag without a pen up, so this motion is declined and the stored centre
    // stays as it was.
    EXPECT_EQ(interact->penMotion({160, 90}, 0), kOfxStatReplyDefault);
    EXPECT_EQ(value("center"), (std::vector<double>{0.5, 0.5}));
    interact->loseFocus(0);  // not dragging: no redraw
    interact->gainFocus(0);
    // Of the two redraws, one belongs to the focus loss that ended the drag and one to gaining
    // focus.
    EXPECT_EQ(interact->redrawRequests(), redraws + 2);
    EXPECT_EQ(interact->keyDown(kOfxKey_1, "1", 0), kOfxStatReplyDefault);
    EXPECT_EQ(interact->keyUp(kOfxKey_1, "1", 0), kOfxStatReplyDefault);
}

TEST_F(PointOverlayInteractTest, AnUnboundCentreRefusesDrags) {
    startCrosshair({}, 640, 360);
    // The pen is exactly on the drawn crosshair, so the refusal comes from the missing parameter
    // and not from a missed hit.
    EXPECT_EQ(interact->penDown({320, 180}, 0), kOfxStatReplyDefault);
    EXPECT_EQ(interact->penMotion({160, 90}, 0), kOfxStatReplyDefault);
    EXPECT_TRUE(events().empty());
}

}  // namespace
