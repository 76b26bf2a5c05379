// The overlay interact actions and the recording draw suite.
#include <gtest/gtest.h>

#include "HostFixture.h"
#include "ofxKeySyms.h"
#include "ofxhost/OverlayInteract.h"

namespace ofxhost::testing {
namespace {

// Drives the plug-in's overlay through its draw, pen, key and focus actions, on an interact made
// over a freshly loaded instance. What the actions did is read back from three places: the calls
// recorded for the last draw, the parameter events kept by the host, and the plug-in's log lines.
// Each test loads its own plug-in, so the exact lists compared hold nothing from another test.
TEST(HostInteractTest, DrawIsRecordedCallByCall) {
    LoadedPlugin loaded;
    OverlayInteract overlay(*loaded.instance);
    ASSERT_EQ(overlay.draw(0, {2.0, 2.0}), kOfxStatOK);
    const auto& calls = overlay.lastDraw().calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].op, "setColour");
    EXPECT_EQ(calls[0].colour.g, 1.0f);
    EXPECT_EQ(calls[1].op, "setLineWidth");
    EXPECT_EQ(calls[2].op, "draw");
    EXPECT_EQ(calls[2].primitive, kOfxDrawPrimitiveLines);
    ASSERT_EQ(calls[2].points.size(), 4u);
    EXPECT_EQ(calls[2].points[0].x, 40.0);  // centre (0.5, 0.5) on a 100 x 50 canvas, minus 10
    EXPECT_EQ(calls[2].points[0].y, 25.0);
    EXPECT_EQ(calls[2].lineWidth, 2.0f);
    EXPECT_EQ(calls[3].op, "drawText");
    EXPECT_EQ(calls[3].text, "center");
}

TEST(HostInteractTest, ADragIsOneEditBlockAndItsWritesReachTheEffect) {
    LoadedPlugin loaded;
    OverlayInteract overlay(*loaded.instance);
    EXPECT_EQ(overlay.penDown({90, 5}, 0), kOfxStatReplyDefault);  // a miss
    // Two units right of and one below the centre at (50, 25): near enough to start a drag.
    EXPECT_EQ(overlay.penDown({52, 24}, 0), kOfxStatOK);
    EXPECT_EQ(overlay.penMotion({60, 30}, 0), kOfxStatOK);
    EXPECT_EQ(overlay.penUp({60, 30}, 0), kOfxStatOK);
    // 60 / 100 and 30 / 50: the centre lands on the pen itself, without the (2, -1) offset of the
    // first press.
    EXPECT_EQ(loaded.instance->param("center")->value(0), (std::vector<double>{0.6, 0.6}));

    std::vector<std::string> events;
    for (const ParamEvent& e : loaded.host.paramEvents()) events.push_back(e.kind + " " + e.name);
    // The end event has an empty name, hence the trailing space.
    EXPECT_EQ(events, (std::vector<std::string>{"begin Drag center", "set center", "end "}));
    EXPECT_EQ(loaded.logs("changed center"),
              (std::vector<std::string>{"changed center plugin", "changed center done"}));
}

TEST(HostInteractTest, KeysAndFocus) {
    LoadedPlugin loaded;
    OverlayInteract overlay(*loaded.instance);
    EXPECT_EQ(overlay.keyDown(kOfxKey_a, "a", 0), kOfxStatOK);
    EXPECT_EQ(overlay.keyDown(kOfxKey_b, "b", 0), kOfxStatReplyDefault);
    EXPECT_EQ(overlay.keyUp(kOfxKey_a, "a", 0), kOfxStatReplyDefault);
    EXPECT_EQ(overlay.keyRepeat(kOfxKey_a, "a", 0), kOfxStatReplyDefault);
    // The declined b is logged too; the key-up and the repeat log nothing.
    EXPECT_EQ(loaded.logs("key"), (std::vector<std::string>{"key " + std::to_string(kOfxKey_a),
                                                            "key " + std::to_string(kOfxKey_b)}));
    overlay.gainFocus(0);
    overlay.loseFocus(0);
    EXPECT_EQ(overlay.redrawRequests(), 1);
}

}  // namespace
}  // namespace ofxhost::testing
