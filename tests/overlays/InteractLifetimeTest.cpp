// An overlay interact and its effect instance destroyed in either order. OFX
// leaves the order to the host: an interact whose instance went first touches
// nothing of it (no write, no edit block ended, no tap or monitor state),
// answers every action "not handled" and frees only its own state; the usual
// order, interact first, still ends a drag's edit block.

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

// every_kind.xml's parameters on a 1000 x 1000 canvas, placed so that each
// handle lies apart from the others, with the audio parameters.
std::vector<HostParam> everyKindParams() {
    std::vector<HostParam> params = {
        {kOfxParamTypeDouble2D, "pointA", {0.1, 0.1}},
        {kOfxParamTypeDouble, "radius", {0.05}},
        {kOfxParamTypeDouble2D, "radiusCentre", {0.3, 0.1}},
        {kOfxParamTypeDouble2D, "scale", {0.05, 0.05}},
        {kOfxParamTypeDouble2D, "scaleCentre", {0.5, 0.1}},
        {kOfxParamTypeDouble, "level", {0.5}},
        {kOfxParamTypeDouble, "direction", {0.0}},
        {kOfxParamTypeDouble2D, "vectorCentre", {0.1, 0.5}},
        {kOfxParamTypeDouble, "magnitude", {0.1}},
        {kOfxParamTypeDouble2D, "radii", {0.05, 0.05}},
        {kOfxParamTypeDouble2D, "ellipseCentre", {0.3, 0.5}},
        {kOfxParamTypeDouble2D, "lineCentre", {0.5, 0.95}},
        {kOfxParamTypeDouble, "angle", {0.0}},
        {kOfxParamTypeDouble2D, "pointB", {0.5, 0.5}},
    };
    for (const HostParam& param : interacttest::audioParams()) params.push_back(param);
    return params;
}

constexpr int kCanvas = 1000;

enum class Before { Draw, TapKey, MonitorClick, Drag };

TEST_F(GenericInteractTest, AnInteractOutlivingItsEffectTouchesNothingOfIt) {
    const struct {
        const char* what;
        bool legacy;  // the legacy centre interact in place of the generic one
        Before before;
        OfxPointD pen;      // the pen-down of a drag
        const char* block;  // the edit block the drag opens; "" for none
    } cases[] = {
        {"idle after a draw", false, Before::Draw, {0, 0}, ""},
        {"after a tap key", false, Before::TapKey, {0, 0}, ""},
        {"after a monitor click", false, Before::MonitorClick, {0, 0}, ""},
        {"dragging the point", false, Before::Drag, {100, 100}, "Drag pointA"},
        {"dragging the radius", false, Before::Drag, {350, 100}, "Drag radius"},
        {"dragging the 2D scale", false, Before::Drag, {550, 150}, "Drag scale corner"},
        {"dragging the slider", false, Before::Drag, {700, 500}, "Drag slider"},
        {"dragging the vector", false, Before::Drag, {200, 500}, "Drag vector"},
        {"dragging the ellipse", false, Before::Drag, {350, 500}, "Drag ellipse X"},
        {"dragging the line", false, Before::Drag, {500, 950}, "Drag line center"},
        {"dragging the second point", false, Before::Drag, {500, 500}, "Drag pointB"},
        {"legacy centre, idle after a draw", true, Before::Draw, {0, 0}, ""},
        {"legacy centre, dragging", true, Before::Drag, {500, 500}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.legacy) {
            start("manager.xml", {{kOfxParamTypeDouble2D, "center", {0.5, 0.5}}}, kCanvas, kCanvas, "");
            useInteract(&OFX::InteractMainEntry<OFX::PointOverlayDescriptor>::overlayMain);
        } else {
            start("every_kind.xml", everyKindParams(), kCanvas, kCanvas, "Every Kind Interact");
        }
        ASSERT_EQ(interact->draw(0), kOfxStatOK);
        switch (c.before) {
            case Before::Draw:
                break;
            case Before::TapKey:
                ASSERT_EQ(interact->keyDown(kOfxKey_F1, "", 2.0), kOfxStatOK);
                ASSERT_EQ(events(), (Events{"begin Tap", "set audio_tap_track_1", "end"}));
                break;
            case Before::MonitorClick:
                showMonitor(3, 4);
                // The second of four routes: the selection the monitor keeps.
                ASSERT_EQ(interact->penDown({0.35 * kCanvas, 0.2 * kCanvas}, 0), kOfxStatOK);
                ASSERT_EQ(effect->getVizSelectedRoute(), 1);
                ASSERT_EQ(events(), Events{"set audio_stem_2"});
                break;
            case Before::Drag:
                ASSERT_EQ(interact->penDown(c.pen, 0), kOfxStatOK);
                ASSERT_EQ(interact->penMotion({c.pen.x + 5, c.pen.y + 5}, 0), kOfxStatOK);
                if (*c.block) {
                    const Events opened = events();
                    ASSERT_FALSE(opened.empty());
                    ASSERT_EQ(opened.front(), std::string("begin ") + c.block);
                }
                break;
        }
        events();
        const unsigned tapKeys = c.legacy ? 0 : instance->param("audio_tap_track_1")->numKeys();

        destroyEffect();
        EXPECT_EQ(interact->draw(0), kOfxStatReplyDefault);
        EXPECT_TRUE(interact->lastDraw().calls().empty());
        const OfxPointD pen = c.before == Before::Drag ? c.pen : OfxPointD{500, 500};
        EXPECT_EQ(interact->penMotion({pen.x + 10, pen.y + 10}, 0), kOfxStatReplyDefault);
        EXPECT_EQ(interact->penUp({pen.x + 10, pen.y + 10}, 0), kOfxStatReplyDefault);
        EXPECT_EQ(interact->penDown(pen, 0), kOfxStatReplyDefault);
        EXPECT_EQ(interact->keyDown(kOfxKey_F1, "", 3.0), kOfxStatReplyDefault);
        EXPECT_EQ(interact->keyUp(kOfxKey_F1, "", 3.0), kOfxStatReplyDefault);
        EXPECT_EQ(interact->gainFocus(0), kOfxStatReplyDefault);
        EXPECT_EQ(interact->loseFocus(0), kOfxStatReplyDefault);
        interact.reset();
        // No write and no edit block ended on the destroyed instance.
        EXPECT_EQ(events(), Events{});
        if (!c.legacy) {
            EXPECT_EQ(instance->param("audio_tap_track_1")->numKeys(), tapKeys);
        }
    }
}

// The usual order: the interact destroyed in the middle of a drag ends the
// drag's edit block on the instance, which is destroyed afterwards.
TEST_F(GenericInteractTest, AnInteractDestroyedFirstEndsItsDragsEditBlock) {
    start("every_kind.xml", everyKindParams(), kCanvas, kCanvas, "Every Kind Interact");
    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    ASSERT_EQ(interact->penDown({350, 500}, 0), kOfxStatOK);
    ASSERT_EQ(interact->penMotion({360, 500}, 0), kOfxStatOK);
    EXPECT_EQ(events(), (Events{"begin Drag ellipse X", "set radii"}));
    interact.reset();
    EXPECT_EQ(events(), Events{"end"});
    destroyEffect();
    EXPECT_EQ(events(), Events{});
}

}  // namespace
