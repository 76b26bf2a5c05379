// The overlay interact that describe attaches, and what it registers.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakeAudioTool.h"
#include "PluginTestSupport.h"
#include "ofxKeySyms.h"
#include "ofxhost/EffectInstance.h"
#include "ofxhost/OverlayInteract.h"
#include "ofxsInteract.h"
#include "overlays/GenericOverlayDescriptor.h"
#include "overlays/PointOverlayInteract.h"

namespace {

using plugintest::DefinitionScope;
using plugintest::DefinitionText;
using plugintest::HostedPlugin;
using plugintest::PresetFolders;

// Loads the plug-in into a headless host and checks which overlay interact its descriptor ends up
// with. The first test runs one small definition per table row through load and describe, then
// compares the entry point on the descriptor, the log text and the overlays registered under the
// effect's name. That overlay registry is process-wide, so each row uses its own effect name and
// cannot find another row's overlays. The second test keeps using an interact after its instance
// has been destroyed. Both hold a DefinitionScope while the plug-in works, because its end brings
// the shipped definition back.
enum class Interact { None, Generic, Point };

const char* const kTwoOverlays =
    R"(<overlays coordinates="centered"><point param="center"/><radius param="amount" center="center"/></overlays>)";
const char* const kCenterVec2 = R"(<parameter name="center" type="vec2" label="Center" default="0.5,0.5"/>)";
const char* const kCenterDouble =
    R"(<parameter name="center" type="double" label="Center" default="0.5" min="0" max="1"/>)";
const char* const kAudioOneSlot = R"(<audio_reactive slots="1"><target name="amount"/></audio_reactive>)";
const char* const kAudioNoSlots = R"(<audio_reactive slots="0"><target name="amount"/></audio_reactive>)";
const char* const kAmount =
    R"(<parameter name="amount" type="double" label="Amount" default="0.5" min="0" max="1"/>)";

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
int countOf(const std::string& text, const std::string& piece) {
    int count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

// Tells the interacts apart by address, as each instantiation of overlayMain is a function of its
// own. A property that was never set and one that holds null both mean None.
Interact attached(ofxhost::EffectNode& descriptor) {
    const auto& props = descriptor.properties();
    if (!props.has(kOfxImageEffectPluginPropOverlayInteractV1)) return Interact::None;
    void* entry = props.getPointer(kOfxImageEffectPluginPropOverlayInteractV1);
    if (!entry) return Interact::None;
    if (entry == reinterpret_cast<void*>(&OFX::InteractMainEntry<OFX::GenericOverlayDescriptor>::overlayMain))
        return Interact::Generic;
    if (entry == reinterpret_cast<void*>(&OFX::InteractMainEntry<OFX::PointOverlayDescriptor>::overlayMain))
        return Interact::Point;
    // Recorded as a failure because the None returned next would otherwise satisfy the rows that
    // expect no interact.
    ADD_FAILURE() << "an entry point of another interact";
    return Interact::None;
}

TEST(OverlayAttachmentTest, DescribeAttachesTheInteractTheDefinitionAsksFor) {
    const struct {
        const char* what;
        std::string effectName;
        std::string extraParameters;
        std::string extra;
        bool hostTakesOverlays;
        Interact interact;
        const char* logLine;  // "" when none is expected
        int registered;       // overlays registered under the name; -1: none registered
    } cases[] = {
        {"overlays and a centre vec2", "Attach Overlays", kCenterVec2, kTwoOverlays, true, Interact::Generic,
         "[INFO] XML overlay interact registered for effect 'Attach Overlays' with 2 overlays\n", 2},
        {"a centre vec2 only", "Attach Center", kCenterVec2, "", true, Interact::Point,
         "[INFO] Legacy overlay interact registered for effect 'Attach Center'\n", -1},
        {"a centre double only", "Attach Double", kCenterDouble, "", true, Interact::None, "", -1},
        {"neither", "Attach Neither", "", "", true, Interact::None, "", -1},
        {"audio with one slot", "Attach Audio", kCenterDouble, kAudioOneSlot, true, Interact::Generic,
         "[INFO] Audio visualizer overlay interact registered for effect 'Attach Audio'\n", 0},
        {"audio without slots", "Attach Silent", "", kAudioNoSlots, true, Interact::None, "", -1},
        {"a host without overlays", "Attach Refused", kCenterVec2, kTwoOverlays, false, Interact::None, "",
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DefinitionText text;
        text.name = c.effectName;
        // Every row needs "amount": the default ui of DefinitionText lists it, and the radius
        // overlay and the audio targets refer to it.
        text.parameters = std::string(kAmount) + c.extraParameters;
        text.extra = c.extra;
        // Declared before the host and the plug-in, so it is destroyed after them and the
        // definition stays in place for as long as they exist.
        DefinitionScope scope(text.str());
        ASSERT_TRUE(scope.ok);
        ofxhost::HostConfig config = ofxhost::HostConfig::forHost("org.example.tests");
        config.supportsOverlays = c.hostTakesOverlays;
        ofxhost::Host host(config);
        ofxhost::EffectPlugin plugin(host, plugintest::listedPlugin());
        ASSERT_EQ(plugin.load(), kOfxStatOK);
        // Made between load and describe so that the text belongs to this row; registration lines
        // of earlier rows in the same log file would push the count below past 1.
        LogReader log(plugintest::logPath());
        ASSERT_EQ(plugin.describe(), kOfxStatOK);

        EXPECT_EQ(attached(*plugin.descriptor()), c.interact);
        const std::string written = log.text();
        // The three possible messages share this phrase, so a count of 1 also shows that no second
        // kind of interact was registered. An empty logLine starts with the terminator and expects
        // 0.
        EXPECT_EQ(countOf(written, "overlay interact registered"), *c.logLine ? 1 : 0) << written;
        if (*c.logLine) {
            EXPECT_NE(written.find(c.logLine), std::string::npos) << written;
        }

        const OFX::OverlayDefinitionRegistry& registry = OFX::OverlayDefinitionRegistry::getInstance();
        const auto overlays = registry.getOverlays(c.effectName);
        // No entry and an empty entry differ: the audio row expects a list of size 0, the rows
        // with -1 expect a null pointer.
        if (c.registered < 0) {
            EXPECT_EQ(overlays, nullptr);
        } else {
            // Fatal, since the next line dereferences the pointer; a failure here also ends the
            // remaining rows.
            ASSERT_NE(overlays, nullptr);
            EXPECT_EQ(overlays->size(), size_t(c.registered));
            EXPECT_EQ(registry.getActiveEffect(), c.effectName);
            // Only the row with two XML overlays gets here, which is why the count in the log text
            // can be fixed at 2.
            if (c.registered > 0) {
                EXPECT_EQ(registry.getCoordSystem(c.effectName), XMLEffectDefinition::COORD_CENTERED);
                EXPECT_NE(written.find("[INFO] Registered 2 overlays for effect '" + c.effectName +
                                       "' (coordSystem=1)\n"),
                          std::string::npos);
            }
        }
    }
}

// The host's own actions end to end: describe attaches the generic interact
// to the audio-reactive effect, the factory makes the instance, and the host
// destroys the instance after a draw and a tap key, before the interact.
TEST(OverlayAttachmentTest, AnInteractOutlivesTheInstanceTheFactoryMade) {
    FakeAudioTool tool;
    tool.install();  // the full audio set, tap tracks included
    PresetFolders presets;
    DefinitionScope scope(readFile(std::string(VA_SOURCE_DIR) + "/tests/audio/data/audio_effect.xml"));
    ASSERT_TRUE(scope.ok);
    HostedPlugin hosted("DaVinciResolve");
    std::unique_ptr<ofxhost::EffectInstance> instance =
        hosted.plugin.createInstance(kOfxImageEffectContextFilter);
    // Held by pointer so that the test chooses when it ends. The destroy call below ends the
    // plug-in's instance, while the host-side object stays owned by the test, which keeps this
    // reference and track valid.
    auto interact = std::make_unique<ofxhost::OverlayInteract>(*instance);
    ofxhost::Param& track = *instance->param("audio_tap_track_1");

    EXPECT_EQ(interact->draw(0), kOfxStatReplyDefault);  // no overlays: nothing drawn
    EXPECT_EQ(interact->keyDown(kOfxKey_F1, "", 2.0), kOfxStatOK);
    ASSERT_EQ(track.numKeys(), 1u);
    // Taken after the tap, so that whatever the tap itself recorded is part of the baseline.
    const size_t eventsBefore = hosted.host.paramEvents().size();

    ASSERT_EQ(instance->destroy(), kOfxStatOK);
    EXPECT_EQ(interact->draw(0), kOfxStatReplyDefault);
    EXPECT_EQ(interact->penDown({960, 540}, 0), kOfxStatReplyDefault);
    // The first tap key returned OK; the default reply here shows that the interact no longer acts
    // on keys once the instance is gone.
    EXPECT_EQ(interact->keyDown(kOfxKey_F2, "", 3.0), kOfxStatReplyDefault);
    // The counts are compared after this reset, so they also cover the interact's own teardown.
    interact.reset();
    EXPECT_EQ(hosted.host.paramEvents().size(), eventsBefore);
    EXPECT_EQ(track.numKeys(), 1u);
}

}  // namespace
