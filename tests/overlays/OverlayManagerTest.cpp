// The generic interact and its overlay manager over a real effect instance:
// the manager made at the first draw, the overlays driven as a set, the tap
// keys and the clicks on the audio monitor.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../effect/GenericEffectTestAccess.h"
#include "GenericInteractTestSupport.h"
#include "ofxKeySyms.h"

namespace {

using interacttest::GenericInteractTest;
using interacttest::HostParam;
using Events = std::vector<std::string>;

// Overlay parameters come first, then the audio ones, so that one instance can serve drags, tap
// keys and monitor clicks together. Tests that need a set missing pass overlayParams() or
// audioParams() alone.
std::vector<HostParam> allParams() {
    std::vector<HostParam> params = interacttest::overlayParams();
    for (const HostParam& param : interacttest::audioParams()) params.push_back(param);
    return params;
}

// The search resumes one character after each match, so overlapping matches count separately: "aa"
// is found twice in "aaa". Text without a match gives 0.
int countOf(const std::string& text, const std::string& piece) {
    int count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

using OverlayManagerTest = GenericInteractTest;

// The same centre press is sent before and after the first draw. Before it the host gets the event
// back and no parameter is touched; after it the point overlay takes the press.
TEST_F(OverlayManagerTest, TheFirstDrawMakesTheManagerAndEarlierEventsReachTheHost) {
    start("manager.xml", allParams(), 640, 360, "Manager Interact");
    const OfxPointD centre{320, 180};
    EXPECT_EQ(interact->penDown(centre, 0), kOfxStatReplyDefault);
    EXPECT_EQ(interact->keyDown(kOfxKey_1, "1", 0), kOfxStatReplyDefault);
    EXPECT_EQ(interact->keyUp(kOfxKey_1, "1", 0), kOfxStatReplyDefault);
    EXPECT_TRUE(events().empty());

    // The reader is created after the early events and before the draw, so what it returns covers
    // the draws.
    LogReader log(interacttest::logPath());
    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    const std::string written = log.text();
    // The definition holds three overlays, but the one for 'radius' is skipped with this message.
    // That is why the next two checks expect 2 overlays made from 3 definitions.
    EXPECT_NE(written.find("[INFO] QualifierOverlay not yet implemented for param 'radius'\n"),
              std::string::npos);
    EXPECT_NE(written.find("[INFO] OverlayManager created with 2 overlays\n"), std::string::npos);
    EXPECT_NE(written.find("[INFO] Created OverlayManager with 3 overlay definitions (coordSystem=0)\n"),
              std::string::npos);
    EXPECT_FALSE(interact->lastDraw().calls().empty());

    // text() still includes the first draw's lines, so a count of 1 after two draws means the
    // second draw reused the manager.
    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    EXPECT_EQ(countOf(log.text(), "Created OverlayManager"), 1);
    EXPECT_EQ(interact->penDown(centre, 0), kOfxStatOK);
}

// A missing list differs from an empty one: here no manager results from drawing, so even the tap
// keys go back to the host.
TEST_F(OverlayManagerTest, WithoutRegisteredOverlaysNothingIsDrawnOrConsumed) {
    start("manager.xml", allParams(), 640, 360, "");
    LogReader log(interacttest::logPath());
    EXPECT_EQ(interact->draw(0), kOfxStatReplyDefault);
    EXPECT_EQ(interact->draw(0), kOfxStatReplyDefault);
    // Two draws give two messages, so a failed lookup is not remembered and is tried again at the
    // next draw.
    EXPECT_EQ(countOf(log.text(), "[INFO] No overlay definitions found for effect 'Unregistered Effect'\n"),
              2);
    EXPECT_EQ(interact->penDown({320, 180}, 0), kOfxStatReplyDefault);
    EXPECT_EQ(interact->keyDown(kOfxKey_1, "1", 0), kOfxStatReplyDefault);
}

// An empty list (an audio-reactive effect without overlays) draws nothing
// but, once drawn, carries the tap keys.
TEST_F(OverlayManagerTest, AnEmptyOverlayListStillCarriesTheTapKeys) {
    start("audio_only.xml", interacttest::audioParams(), 640, 360, "Audio Only Interact");
    EXPECT_EQ(interact->draw(0), kOfxStatReplyDefault);
    EXPECT_TRUE(interact->lastDraw().calls().empty());
    // The draw above returned the default reply because it drew nothing, yet it was enough to make
    // the key handler live. The press adds one key to track 1.
    EXPECT_EQ(interact->keyDown(kOfxKey_1, "1", 2.0), kOfxStatOK);
    EXPECT_EQ(instance->param("audio_tap_track_1")->numKeys(), 1u);
}

TEST_F(OverlayManagerTest, TheTopmostOverlayTakesThePenAndDrags) {
    start("manager.xml", allParams(), 640, 360, "Manager Interact");
    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    // The centre lies on both the point and the small ring; the point is drawn last.
    EXPECT_EQ(interact->penDown({320, 180}, 0), kOfxStatOK);
    EXPECT_EQ(interact->penMotion({352, 216}, 0), kOfxStatOK);
    EXPECT_EQ(interact->penUp({352, 216}, 0), kOfxStatOK);
    // Positions are stored as fractions of the 640 x 360 picture: 352 / 640 = 0.55 and 216 / 360 =
    // 0.6. The radius beneath keeps 0.03 because only the overlay that took the press receives the
    // drag.
    EXPECT_EQ(value("center"), (std::vector<double>{0.55, 0.6}));
    EXPECT_EQ(value("radius"), (std::vector<double>{0.03}));
    // The point writes its position once more after its block has ended.
    EXPECT_EQ(events(), (Events{"begin Drag center", "set center", "end", "set center"}));
    // Pen events with no active overlay are not consumed.
    EXPECT_EQ(interact->penMotion({10, 10}, 0), kOfxStatReplyDefault);
    EXPECT_EQ(interact->penUp({10, 10}, 0), kOfxStatReplyDefault);
}

// A drag can be cut short by the switch while the pen is still down. Each pass lets a different
// pen event be the first to notice, and both must close the edit block without reporting the event
// as consumed.
TEST_F(OverlayManagerTest, SwitchingOverlaysOffEndsTheDragAtTheNextPenEvent) {
    for (const bool endWithMotion : {true, false}) {
        SCOPED_TRACE(endWithMotion ? "pen motion" : "pen up");
        start("manager.xml", allParams(), 640, 360, "Manager Interact");
        ASSERT_EQ(interact->draw(0), kOfxStatOK);
        ASSERT_EQ(interact->penDown({320, 180}, 0), kOfxStatOK);
        // Reading events() also empties the list, so the later comparison holds only what happened
        // after this point.
        EXPECT_EQ(events(), Events{"begin Drag center"});

        // The test writes the parameter from the host side, which adds nothing to the recorded
        // events. The open block stays open until the next pen event arrives.
        instance->param(FrameworkKeys::kShowOverlays)->setValue({0.0});
        if (endWithMotion)
            EXPECT_EQ(interact->penMotion({352, 216}, 0), kOfxStatReplyDefault);
        else
            EXPECT_EQ(interact->penUp({352, 216}, 0), kOfxStatReplyDefault);
        // The point's own pen up: the block ends and its unmoved position is written back.
        EXPECT_EQ(events(), (Events{"end", "set center"}));
        // The drag is already over, so further motion and pen up find no active overlay. A second
        // "end" here would mean the block was closed twice.
        EXPECT_EQ(interact->penMotion({360, 220}, 0), kOfxStatReplyDefault);
        EXPECT_EQ(interact->penUp({360, 220}, 0), kOfxStatReplyDefault);
        EXPECT_TRUE(events().empty());
        // The motion to (352, 216) ended the drag instead of being passed on as movement, so the
        // point is still at its starting fractions.
        EXPECT_EQ(value("center"), (std::vector<double>{0.5, 0.5}));

        // Off: nothing drawn and no pen-down taken by the overlays.
        EXPECT_EQ(interact->draw(0), kOfxStatReplyDefault);
        EXPECT_EQ(interact->penDown({320, 180}, 0), kOfxStatReplyDefault);
    }
}

// A drag whose pen up will not come (focus lost, a new pen-down, the
// interact destroyed) ends with its edit block; blocks never nest.
TEST_F(OverlayManagerTest, AnInterruptedDragEndsItsEditBlock) {
    // Each interruption starts from the same state: the block is open and one motion has already
    // written the new position.
    for (const char* interruption : {"focus lost", "pen down", "interact destroyed"}) {
        SCOPED_TRACE(interruption);
        start("manager.xml", allParams(), 640, 360, "Manager Interact");
        ASSERT_EQ(interact->draw(0), kOfxStatOK);
        ASSERT_EQ(interact->penDown({320, 180}, 0), kOfxStatOK);
        ASSERT_EQ(interact->penMotion({352, 216}, 0), kOfxStatOK);
        // This read clears the list, leaving each branch to see just the events its own
        // interruption causes.
        EXPECT_EQ(events(), (Events{"begin Drag center", "set center"}));
        const std::string what = interruption;
        if (what == "focus lost") {
            interact->loseFocus(0);
            // Ending a drag this way closes the block without the extra position write that a real
            // pen up makes, as the "pen down" branch shows with its "end", "set center".
            EXPECT_EQ(events(), Events{"end"});
            EXPECT_EQ(interact->penMotion({400, 200}, 0), kOfxStatReplyDefault);
            EXPECT_EQ(interact->penUp({400, 200}, 0), kOfxStatReplyDefault);
        } else if (what == "pen down") {
            // The press must be at (352, 216), where the point now lies after the motion, for the
            // overlay to take it again. The old block's "end" has to precede the new "begin", or
            // the blocks would nest.
            EXPECT_EQ(interact->penDown({352, 216}, 0), kOfxStatOK);
            EXPECT_EQ(events(), (Events{"end", "begin Drag center"}));
            EXPECT_EQ(interact->penUp({352, 216}, 0), kOfxStatOK);
            EXPECT_EQ(events(), (Events{"end", "set center"}));
        } else {
            // Only the interact is destroyed; the instance lives on, so the block can still be
            // closed on it and its values read afterwards.
            interact.reset();
            EXPECT_EQ(events(), Events{"end"});
        }
        // The position written by the motion survives all three interruptions: nothing rolls it
        // back.
        EXPECT_EQ(value("center"), (std::vector<double>{0.55, 0.6}));
    }
}

TEST_F(OverlayManagerTest, TapKeysKeyTheirTrackOncePerDebounceWindow) {
    start("manager.xml", allParams(), 640, 360, "Manager Interact");
    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    LogReader log(interacttest::logPath());

    // Two presses of 2 in quick succession key the track once.
    EXPECT_EQ(interact->keyDown(kOfxKey_2, "2", 3.0), kOfxStatOK);
    // The presses are a whole unit apart in effect time but almost simultaneous in real time.
    // Debouncing goes by the real clock, so this one is consumed without adding a key.
    EXPECT_EQ(interact->keyDown(kOfxKey_2, "2", 4.0), kOfxStatOK);
    ofxhost::Param& track2 = *instance->param("audio_tap_track_2");
    ASSERT_EQ(track2.numKeys(), 1u);
    double keyTime = -1;
    ASSERT_TRUE(track2.keyTime(0, &keyTime));
    // The key sits at the time carried by the key event, and the ignored press at 4.0 did not move
    // it.
    EXPECT_EQ(keyTime, 3.0);
    EXPECT_EQ(track2.value(3.0), std::vector<double>{1.0});
    EXPECT_EQ(events(), (Events{"begin Tap", "set audio_tap_track_2", "end"}));
    const std::string first = log.next();
    // The match stops at "gap=", since the value after it depends on real time between presses.
    EXPECT_NE(first.find("[ERROR] Tap 2: keyframe at t=3.000 (gap="), std::string::npos) << first;

    // Markers are indexed from zero, so index 1 belongs to track 2. The ignored press leaves the
    // marker at 3.0 as well.
    const GenericEffect::TapLiveMarker marker = GenericEffectTestAccess::tapLiveMarker(*effect, 1);
    EXPECT_EQ(marker.pressTime, 3.0);
    // The bound is generous so that a slow machine does not fail the test; it only rules out a
    // press moment that was left unset or stale.
    EXPECT_LE(std::chrono::steady_clock::now() - marker.pressedAt, std::chrono::seconds(10));
    // A track that has not been tapped keeps -1e18 as its press time, far below any usable effect
    // time.
    EXPECT_EQ(GenericEffectTestAccess::tapLiveMarker(*effect, 0).pressTime, -1e18);

    // After the debounce window a press keys again.
    std::this_thread::sleep_for(std::chrono::milliseconds(160));
    // The pause of 160 ms must stay longer than the debounce window. If the window grows, this
    // pause and the one further down have to grow with it.
    EXPECT_EQ(interact->keyDown(kOfxKey_2, "2", 5.0), kOfxStatOK);
    EXPECT_EQ(track2.numKeys(), 2u);
    EXPECT_EQ(GenericEffectTestAccess::tapLiveMarker(*effect, 1).pressTime, 5.0);

    // F3 and 3 are one tap key with one debounce clock.
    EXPECT_EQ(interact->keyDown(kOfxKey_F3, "", 1.0), kOfxStatOK);
    // F3 was keyed straight after a press of 2, so the tracks have separate clocks. This 3 shares
    // the clock of F3 and is dropped, leaving only the key at 1.0.
    EXPECT_EQ(interact->keyDown(kOfxKey_3, "3", 2.0), kOfxStatOK);
    EXPECT_EQ(instance->param("audio_tap_track_3")->numKeys(), 1u);
    EXPECT_EQ(instance->param("audio_tap_track_3")->value(1.0), std::vector<double>{1.0});
    // F1 and F4 reach tracks 1 and 4.
    EXPECT_EQ(interact->keyDown(kOfxKey_F1, "", 1.0), kOfxStatOK);
    EXPECT_EQ(interact->keyDown(kOfxKey_4, "4", 1.0), kOfxStatOK);
    EXPECT_EQ(instance->param("audio_tap_track_1")->numKeys(), 1u);
    EXPECT_EQ(instance->param("audio_tap_track_4")->numKeys(), 1u);

    // Neither "show_overlays" nor the monitor gates the tap keys.
    instance->param(FrameworkKeys::kShowOverlays)->setValue({0.0});
    // With overlays off and the monitor shown, pen handling changes completely, while key handling
    // must stay as it was.
    showMonitor(3, 4);
    // F1 has just keyed track 1, and key 1 uses the same clock. Without this wait the press at 7.0
    // would be ignored and the count would stay at 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(160));
    EXPECT_EQ(interact->keyDown(kOfxKey_1, "1", 7.0), kOfxStatOK);
    EXPECT_EQ(instance->param("audio_tap_track_1")->numKeys(), 2u);
}

// Only the overlay parameters exist here, so a tap has no track to write to. The key still belongs
// to the interact and must not reach the host.
TEST_F(OverlayManagerTest, TapKeysAreConsumedWithoutTapTracksAndOtherKeysAreNot) {
    start("manager.xml", interacttest::overlayParams(), 640, 360, "Manager Interact");
    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    LogReader log(interacttest::logPath());
    EXPECT_EQ(interact->keyDown(kOfxKey_1, "1", 0), kOfxStatOK);
    EXPECT_NE(log.text().find("[ERROR] Tap 1 exception: "), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("keyframe"), std::string::npos);
    // The marker is untouched and no "begin Tap" was recorded, so the failure happens before an
    // edit block is opened or a press is noted.
    EXPECT_EQ(GenericEffectTestAccess::tapLiveMarker(*effect, 0).pressTime, -1e18);
    EXPECT_TRUE(events().empty());

    // The rows take both ends of each tap range, 1 to 4 and F1 to F4, and the nearest keys outside
    // them: 0, 5 and F5.
    const struct {
        int symbol;
        bool consumed;
    } keys[] = {{kOfxKey_1, true},   {kOfxKey_4, true},  {kOfxKey_F1, true},
                {kOfxKey_F4, true},  {kOfxKey_0, false}, {kOfxKey_5, false},
                {kOfxKey_F5, false}, {kOfxKey_a, false}, {kOfxKey_space, false}};
    for (const auto& key : keys) {
        SCOPED_TRACE(key.symbol);
        const OfxStatus expected = key.consumed ? kOfxStatOK : kOfxStatReplyDefault;
        EXPECT_EQ(interact->keyUp(key.symbol, "", 0), expected);
        EXPECT_EQ(interact->keyRepeat(key.symbol, "", 0), expected);
        // A press is repeated here only for keys that are not taps. For tap keys, release and
        // repeat are consumed too, although only a press can add a key.
        if (!key.consumed) {
            EXPECT_EQ(interact->keyDown(key.symbol, "", 0), kOfxStatReplyDefault);
        }
    }
}

// A pen position in canvas coordinates from panel fractions of a source of
// width x height at origin: nx from the left, ny from the top.
OfxPointD at(double nx, double ny, double width, double height, OfxPointD origin = {0, 0}) {
    // Canvas y grows upward, hence 1.0 - ny. For a 640 x 360 source at the origin, at(0.51, 0.4)
    // is (326.4, 216).
    return {origin.x + nx * width, origin.y + (1.0 - ny) * height};
}

TEST_F(OverlayManagerTest, MonitorClicksSelectStemsSourcesAndRoutes) {
    // The row starts at 0.1 and spans 0.8, so a cell is about 0.133 wide. An offset of 1.5 cells
    // is the middle of the second one, nx = 0.3; 3.5 cells is the middle of the fourth, which
    // holds no stem when there are three.
    const double stemCell = 0.8 / 6;  // three stems still make six cells
    // Each row gives the monitor's state, one click and everything the click may change. An empty
    // written list means the click is consumed without effect. Source numbers do not follow the
    // panel's order: the third analysis cell gives 11 and the fourth gives 1.
    const struct {
        const char* what;
        int stemCount;
        int routeCount;
        // This count stands in when routeCount is 0. With two routes over the 0.8 width, nx = 0.55
        // lies in the second half, which starts at 0.5, so route index 1 is selected.
        int activeRoutes;
        // A stem click also sets the source to 2 when it was 0, but leaves another choice such as
        // 5 alone. The order of the writes is fixed: stem first, then source.
        std::vector<double> sourceBefore;  // audio_source_1 before the click
        double nx;
        double ny;
        Events written;
        std::vector<double> stem1;
        std::vector<double> source1;
        // Routes count from zero here, while parameter names count from one: index 1 goes with
        // audio_stem_2.
        int selectedRoute;
    } cases[] = {
        {"second stem of three",
         3,
         4,
         0,
         {0},
         0.1 + 1.5 * stemCell,
         0.15,
         {"set audio_stem_1", "set audio_source_1"},
         {1},
         {2},
         0},
        {"a stem keeps a chosen source",
         3,
         4,
         0,
         {5},
         0.1 + 1.5 * stemCell,
         0.15,
         {"set audio_stem_1"},
         {1},
         {5},
         0},
        {"fourth cell with three stems", 3, 4, 0, {0}, 0.1 + 3.5 * stemCell, 0.15, {}, {0}, {0}, 0},
        {"top of the stem row",
         3,
         4,
         0,
         {0},
         0.1 + 0.5 * stemCell,
         0.051,
         {"set audio_stem_1", "set audio_source_1"},
         {0},
         {2},
         0},
        {"beats, second cell", 3, 4, 0, {0}, 0.51, 0.4, {"set audio_source_1"}, {0}, {13}, 0},
        {"beats, first cell", 3, 4, 0, {0}, 0.5, 0.4, {"set audio_source_1"}, {0}, {12}, 0},
        {"analysis, third cell",
         3,
         4,
         0,
         {0},
         0.1 + 2.5 * 0.755 / 24,
         0.5,
         {"set audio_source_1"},
         {0},
         {11},
         0},
        {"analysis, fourth cell",
         3,
         4,
         0,
         {0},
         0.1 + 3.5 * 0.755 / 24,
         0.5,
         {"set audio_source_1"},
         {0},
         {1},
         0},
        {"frequency, first cell", 3, 4, 0, {0}, 0.245, 0.3, {"set audio_source_1"}, {0}, {4}, 0},
        {"last tap", 3, 4, 0, {0}, 0.895, 0.6, {"set audio_source_1"}, {0}, {24}, 0},
        {"the gap after the analysis group", 3, 4, 0, {0}, 0.233, 0.4, {}, {0}, {0}, 0},
        {"between the rows", 3, 4, 0, {0}, 0.5, 0.25, {}, {0}, {0}, 0},
        {"left of the panel", 3, 4, 0, {0}, 0.05, 0.4, {}, {0}, {0}, 0},
        {"below the panel", 3, 4, 0, {0}, 0.5, 0.97, {}, {0}, {0}, 0},
        {"second of four routes", 3, 4, 0, {0}, 0.35, 0.8, {"set audio_stem_2"}, {0}, {0}, 1},
        {"evaluated routes without a slot count", 3, 0, 2, {0}, 0.55, 0.7, {"set audio_stem_2"}, {0}, {0}, 1},
        {"no routes", 3, 0, 0, {0}, 0.55, 0.7, {}, {0}, {0}, 0},
        {"more routes than the panel holds", 3, 17, 0, {0}, 0.15, 0.7, {}, {0}, {0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts anew, because a selected route or a written source would otherwise
        // carry over and change what the next click does.
        start("manager.xml", allParams(), 640, 360, "Manager Interact");
        instance->param("audio_source_1")->setValue(c.sourceBefore);
        showMonitor(c.stemCount, c.routeCount, c.activeRoutes);
        // This is the instance's first draw, made with the monitor already shown. It draws no
        // overlay, yet the monitor takes the pen-down that follows.
        EXPECT_EQ(interact->draw(0), kOfxStatReplyDefault);  // the monitor covers the overlays
        EXPECT_TRUE(interact->lastDraw().calls().empty());
        events();
        // Even the clicks beside or below the panel are consumed, since they still lie within the
        // source picture and the monitor covers the overlays there.
        EXPECT_EQ(interact->penDown(at(c.nx, c.ny, 640, 360), 0), kOfxStatOK);
        EXPECT_EQ(events(), c.written);
        EXPECT_EQ(value("audio_stem_1"), c.stem1);
        EXPECT_EQ(value("audio_source_1"), c.source1);
        EXPECT_EQ(effect->getVizSelectedRoute(), c.selectedRoute);
        // A monitor click is complete at pen-down. It starts no drag, so the motion and release go
        // back to the host.
        EXPECT_EQ(interact->penMotion(at(c.nx, c.ny, 640, 360), 0), kOfxStatReplyDefault);
        EXPECT_EQ(interact->penUp(at(c.nx, c.ny, 640, 360), 0), kOfxStatReplyDefault);
    }
}

TEST_F(OverlayManagerTest, TheSelectedRouteChoosesTheSlotThatLaterClicksWrite) {
    start("manager.xml", allParams(), 640, 360, "Manager Interact");
    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    // A value other than the default makes it visible that selecting the route writes the slot's
    // current stem back and does not reset it.
    instance->param("audio_stem_2")->setValue({3});
    // Six stems are needed so that the fifth cell, clicked below, holds one.
    showMonitor(6, 4);
    EXPECT_EQ(interact->penDown(at(0.35, 0.8, 640, 360), 0), kOfxStatOK);
    EXPECT_EQ(effect->getVizSelectedRoute(), 1);
    EXPECT_EQ(value("audio_stem_2"), std::vector<double>{3});  // rewritten with its own value
    EXPECT_EQ(interact->penDown(at(0.51, 0.4, 640, 360), 0), kOfxStatOK);
    // 0.1 + 4.5 * 0.8 / 6 is 0.7, the middle of the fifth cell, so stem 4 is written. The source
    // is already 13 from the click before, so it is left alone and only one write follows.
    EXPECT_EQ(interact->penDown(at(0.1 + 4.5 * 0.8 / 6, 0.1, 640, 360), 0), kOfxStatOK);
    // The list was not read between the clicks, so it holds one write for each of the three, in
    // click order.
    EXPECT_EQ(events(), (Events{"set audio_stem_2", "set audio_source_2", "set audio_stem_2"}));
    EXPECT_EQ(value("audio_source_2"), std::vector<double>{13});
    EXPECT_EQ(value("audio_stem_2"), std::vector<double>{4});
    EXPECT_EQ(value("audio_source_1"), std::vector<double>{0});
}

TEST_F(OverlayManagerTest, TheClickMapReadsTheSourceRegionWithItsOrigin) {
    ofxhost::HostConfig config;
    // The source is moved away from the canvas origin, so a click map that used only its size
    // would pick the wrong cell.
    config.clipOffsets[kOfxImageEffectSimpleSourceClipName] = {100, 50};
    start("manager.xml", allParams(), 1920, 1080, "Manager Interact", config);
    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    showMonitor(3, 4);
    // The click is at (1079.2, 698). Taking off the origin and dividing by the size gives 0.51
    // from the left and 0.4 from the top again, the second beats cell.
    EXPECT_EQ(interact->penDown(at(0.51, 0.4, 1920, 1080, {100, 50}), 0), kOfxStatOK);
    EXPECT_EQ(value("audio_source_1"), std::vector<double>{13});
    // Without the origin the same fractions land in the frequency group.
    EXPECT_EQ(interact->penDown(at(0.51, 0.4, 1920, 1080), 0), kOfxStatOK);
    // This click is at (979.2, 648), which is about 0.458 across and 0.446 down once the origin is
    // taken off, so it falls short of the beats group.
    EXPECT_NE(value("audio_source_1"), std::vector<double>{13});
}

TEST_F(OverlayManagerTest, ClicksFallThroughWithoutAMonitorOrASourceRegion) {
    // The monitor hidden: the panel's positions belong to the overlays.
    start("manager.xml", allParams(), 640, 360, "Manager Interact");
    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    // The position is (326.4, 216), 36 units above the centre, which misses both the point and its
    // small ring. With the monitor shown, the same click would choose a source.
    EXPECT_EQ(interact->penDown(at(0.51, 0.4, 640, 360), 0), kOfxStatReplyDefault);
    EXPECT_EQ(interact->penDown(at(0.5, 0.5, 640, 360), 0), kOfxStatOK);  // the point overlay
    EXPECT_EQ(interact->penUp(at(0.5, 0.5, 640, 360), 0), kOfxStatOK);

    // No source picture: the region is empty and the click falls through.
    start("manager.xml", allParams(), 0, 0, "Manager Interact");
    // The overlays still draw without a picture, so the manager exists and the fall-through below
    // is due to the empty region alone.
    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    showMonitor(3, 4);
    // With a region of zero size there are no panel fractions to compute. The position is also
    // clear of the overlays, so nothing takes the click.
    EXPECT_EQ(interact->penDown(at(0.51, 0.4, 1920, 1080), 0), kOfxStatReplyDefault);
    EXPECT_TRUE(events().empty());
}

TEST_F(OverlayManagerTest, MonitorClicksWorkWithOverlaysOffAndWithoutRouteParameters) {
    start("manager.xml", allParams(), 640, 360, "Manager Interact");
    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    // The switch governs the overlays only; the monitor answers clicks regardless of it.
    instance->param(FrameworkKeys::kShowOverlays)->setValue({0.0});
    showMonitor(3, 4);
    EXPECT_EQ(interact->penDown(at(0.51, 0.4, 640, 360), 0), kOfxStatOK);
    EXPECT_EQ(value("audio_source_1"), std::vector<double>{13});

    // Without the slots' choices the click is still the monitor's and writes nothing.
    start("manager.xml", interacttest::overlayParams(), 640, 360, "Manager Interact");
    ASSERT_EQ(interact->draw(0), kOfxStatOK);
    showMonitor(3, 4);
    // The first click is on the first stem cell, the second on route index 1. Both are consumed
    // although neither has a parameter to write.
    EXPECT_EQ(interact->penDown(at(0.1 + 0.5 * 0.8 / 6, 0.1, 640, 360), 0), kOfxStatOK);
    EXPECT_EQ(interact->penDown(at(0.35, 0.8, 640, 360), 0), kOfxStatOK);
    // The selection is kept by the effect itself, so it changes even when the slot's parameters do
    // not exist.
    EXPECT_EQ(effect->getVizSelectedRoute(), 1);
    EXPECT_TRUE(events().empty());
}

}  // namespace
