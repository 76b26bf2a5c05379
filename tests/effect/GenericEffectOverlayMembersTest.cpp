// The instance's members that the overlay interact uses: the monitor record,
// the selected route and the live tap presses.

#include <chrono>
#include <cstring>

#include "GenericEffectTestAccess.h"
#include "InstanceTestSupport.h"

namespace instancetest {
namespace {

using OverlayMembersTest = InstanceTest;

// Checks the state an instance keeps for its overlay: values go in through the public setters and
// are read back through getters or the test access class. Each test first looks at the state of a
// new effect, so that later reads can be told from the starting values.
constexpr const char* kInputs = R"(<source name="Source"/>)";

TEST_F(OverlayMembersTest, LiveTapPressesAreRecordedForTheFourTapsOnly) {
    GenericEffect& effect =
        createEffect(definitionText(kInputs, ""), kOfxImageEffectContextFilter, {"Source", "Output"}, {});
    for (int tap = 0; tap < 4; ++tap)
        EXPECT_EQ(GenericEffectTestAccess::tapLiveMarker(effect, tap).pressTime, -1e18);

    // Taken before the press, so that this reading and a later one of the same monotonic clock
    // enclose pressedAt.
    const auto before = std::chrono::steady_clock::now();
    effect.recordTapLivePress(2, 12.5);
    const GenericEffect::TapLiveMarker marker = GenericEffectTestAccess::tapLiveMarker(effect, 2);
    EXPECT_EQ(marker.pressTime, 12.5);
    EXPECT_GE(marker.pressedAt, before);
    EXPECT_LE(marker.pressedAt, std::chrono::steady_clock::now());

    // Indices outside 0 to 3 are ignored, not clamped: clamping would put 1.0 into tap 0 or tap 3,
    // which must still hold -1e18.
    effect.recordTapLivePress(-1, 1.0);
    effect.recordTapLivePress(4, 1.0);
    for (int tap : {0, 1, 3}) EXPECT_EQ(GenericEffectTestAccess::tapLiveMarker(effect, tap).pressTime, -1e18);
    EXPECT_EQ(GenericEffectTestAccess::tapLiveMarker(effect, 2).pressTime, 12.5);
}

TEST_F(OverlayMembersTest, TheMonitorRecordAndTheSelectedRouteAreKeptWhole) {
    GenericEffect& effect =
        createEffect(definitionText(kInputs, ""), kOfxImageEffectContextFilter, {"Source", "Output"}, {});
    const AudioVisualizerData empty = effect.getVisualizerData();
    const AudioVisualizerData zero{};
    // The comparison is bytewise, so it covers every field of the record without naming them.
    EXPECT_EQ(std::memcmp(&empty, &zero, sizeof zero), 0);
    EXPECT_EQ(effect.getVizSelectedRoute(), 0);

    AudioVisualizerData record{};
    record.showMonitor = 1;
    record.stemCount = 5;
    record.routeCount = 3;
    record.channelValues[23] = 0.25f;
    effect.setVisualizerData(record);
    const AudioVisualizerData read = effect.getVisualizerData();
    EXPECT_EQ(std::memcmp(&read, &record, sizeof record), 0);

    effect.setVizSelectedRoute(2);
    EXPECT_EQ(effect.getVizSelectedRoute(), 2);
}

}  // namespace
}  // namespace instancetest
