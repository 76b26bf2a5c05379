// Audio modulation end to end: the audio test bundle rendered by the renderer
// with a small analysis chosen as its audio file. The routes drive the
// effect's inject constants, and the monitor is drawn over the result.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FakeAudioTool.h"
#include "TestFiles.h"
#include "ofxImageEffect.h"
#include "ofxhost/Bundle.h"
#include "ofxhost/EffectInstance.h"
#include "ofxhost/EffectPlugin.h"
#include "ofxhost/Host.h"
#include "ofxhost/HostImage.h"
#include "ofxhost/ImageIO.h"
#include "ofxhost/Param.h"
#include "ofxhost/RenderCli.h"

namespace {

const std::string kAnalysis = std::string(VA_TEST_DATA_DIR) + "/monitor_analysis.json";

ofxhost::Bundle& loadedBundle() {
    static ofxhost::Bundle* bundle = new ofxhost::Bundle(VA_AUDIO_BUNDLE_PATH);
    return *bundle;
}

// Renders frames 0 to `last` (the timeline, so frame f is f / 24 seconds of
// audio) of a grey input with the effect in its inject mode and the given
// further settings, into tool.file(pattern) with a #### frame number.
int render(FakeAudioTool& tool, int last, const std::vector<std::string>& settings,
           const std::string& pattern, std::string& err, int width = 64, int height = 36) {
    loadedBundle();
    ofxhost::HostImage source(width, height);
    for (std::size_t i = 0; i < source.pixels.size(); ++i) source.pixels[i] = 0.5f;
    const std::string in = tool.file("in.exr");
    ofxhost::writeImage(in, source);
    std::vector<std::string> args = {"render",   VA_AUDIO_BUNDLE_PATH,
                                     "--input",  "Source=" + in,
                                     "--output", tool.file(pattern),
                                     "--frames", "0-" + std::to_string(last),
                                     "--set",    "mode=2",
                                     "--set",    "audio_file=" + kAnalysis};
    for (const std::string& setting : settings) {
        args.push_back("--set");
        args.push_back(setting);
    }
    std::ostringstream out;
    std::ostringstream errors;
    const int status = ofxhost::runRenderCli(args, out, errors);
    err = errors.str();
    return status;
}

ofxhost::HostImage frame(FakeAudioTool& tool, const std::string& pattern, int number) {
    return ofxhost::readImage(ofxhost::framePath(tool.file(pattern), number));
}

// Slot 1 replaces inject_r with "RMS Energy" of stem drums (0.6 throughout);
// slot 2 adds the Pulse, scaled to 0.5, to inject_g.
const std::vector<std::string> kRoutes = {"audio_source_1=2",      "audio_stem_1=1",
                                          "audio_operator_1=2",    "audio_target_1=0",
                                          "audio_amplitude_1=1",   "audio_source_2=12",
                                          "audio_operator_2=0",    "audio_target_2=1",
                                          "audio_amplitude_2=0.5", "audio_pulses_per_measure=4"};

TEST(AudioModulationRenderTest, RoutesDriveTheValuesTheKernelSees) {
    FakeAudioTool tool;
    tool.install();
    struct Case {
        int frame;
        float red;
        float green;
    };
    const std::vector<Case> cases = {
        {6, 0.6f, 0.0f},   // 0.25 s: before the first beat
        {12, 0.6f, 0.5f},  // 0.5 s: on the first beat
        {15, 0.6f, float(0.5 * std::exp(-0.125 / 0.1))},
    };
    std::string err;
    ASSERT_EQ(render(tool, 15, kRoutes, "out_####.exr", err), 0) << err;
    for (const Case& c : cases) {
        const ofxhost::HostImage image = frame(tool, "out_####.exr", c.frame);
        EXPECT_NEAR(image.pixel(10, 10)[0], c.red, 1e-4) << "frame " << c.frame;
        EXPECT_NEAR(image.pixel(10, 10)[1], c.green, 1e-4) << "frame " << c.frame;
    }
    // Muted, the routes leave the constants at their values.
    std::vector<std::string> muted = kRoutes;
    muted.push_back("audio_mute_all=1");
    ASSERT_EQ(render(tool, 12, muted, "muted_####.exr", err), 0) << err;
    const ofxhost::HostImage image = frame(tool, "muted_####.exr", 12);
    EXPECT_NEAR(image.pixel(10, 10)[0], 0.5f, 1e-4);
    EXPECT_NEAR(image.pixel(10, 10)[1], 0.0f, 1e-4);
}

// The monitor over the dimmed effect at the first beat, against a golden PNG
// of data/ (compared after the PNG's 8-bit quantisation; VA_UPDATE_GOLDENS=1
// rewrites it).
TEST(AudioModulationRenderTest, MonitorMatchesItsGolden) {
    FakeAudioTool tool;
    tool.install();
    std::vector<std::string> settings = kRoutes;
    settings.push_back("audio_show_monitor=1");
    settings.push_back("audio_show_dimmed_effect=1");
    std::string err;
    ASSERT_EQ(render(tool, 12, settings, "monitor_####.png", err, 640, 360), 0) << err;
    const ofxhost::HostImage got = frame(tool, "monitor_####.png", 12);

    const std::string golden = std::string(VA_TEST_DATA_DIR) + "/monitor_render_640x360.png";
    const char* update = std::getenv("VA_UPDATE_GOLDENS");
    if (update && std::string(update) == "1") {
        ofxhost::writeImage(golden, got);
        return;
    }
    const ofxhost::HostImage want = ofxhost::readImage(golden);
    ASSERT_EQ(want.width, got.width);
    ASSERT_EQ(want.height, got.height);
    EXPECT_EQ(want.pixels, got.pixels);  // both read back from 8-bit PNGs
}

// One instance of the audio test bundle as a viewer host keeps it: the
// inject mode with the test analysis chosen and the given further settings
// (each a user edit), a grey input of width x height, the time line from
// frame 0. It renders any frame any number of times, with the time line at
// the frame or elsewhere.
class BundleInstance {
  public:
    BundleInstance(const std::vector<std::string>& settings, int width = 8, int height = 4)
        : plugin(host, loadedBundle().plugin(0), VA_AUDIO_BUNDLE_PATH),
          instance(plugin.createInstance(kOfxImageEffectContextFilter)),
          width(width),
          height(height) {
        instance->setTimeLineBounds(0, 1000);
        atScale(1.0);
        edit("mode=2");
        edit("audio_file=" + kAnalysis);
        for (const std::string& setting : settings) edit(setting);
    }

    // A user edit, "name=value" as the renderer's --set takes it.
    void edit(const std::string& setting) {
        const size_t equals = setting.find('=');
        EXPECT_EQ(instance->setFromText(setting.substr(0, equals), setting.substr(equals + 1)), kOfxStatOK)
            << setting;
    }

    // Keys a parameter: value at0 at frame 0 and at8 at frame 8.
    void key(const std::string& name, double at0, double at8) {
        ofxhost::Param* param = instance->param(name);
        ASSERT_NE(param, nullptr) << name;
        param->setValueAtTime(0, {at0});
        param->setValueAtTime(8, {at8});
    }

    // The render scale of the next renders, with the pictures at that scale.
    void atScale(double scale) {
        const int w = static_cast<int>(width * scale);
        const int h = static_cast<int>(height * scale);
        auto source = std::make_shared<ofxhost::HostImage>(w, h);
        for (float& v : source->pixels) v = 0.5f;
        instance->setInput("Source", source);
        instance->setOutputSize(w, h);
        instance->setRenderScale({scale, scale});
    }

    // The render at time `frame` (a frame, or a sample between frames), with
    // the time line at timeLine (by default at the time rendered).
    ofxhost::HostImage render(double frame, std::optional<double> timeLine = std::nullopt) {
        instance->setTime(timeLine.value_or(frame));
        ofxhost::HostImage picture;
        EXPECT_EQ(instance->render(frame, &picture), kOfxStatOK) << "frame " << frame;
        return picture;
    }

    // The red of the render at `frame`: the value route 1 gives inject_r.
    float red(double frame) {
        const ofxhost::HostImage picture = render(frame);
        return picture.pixels.empty() ? -1.0f : picture.pixel(0, 0)[0];
    }

  private:
    ofxhost::Host host;
    ofxhost::EffectPlugin plugin;
    std::unique_ptr<ofxhost::EffectInstance> instance;
    int width;
    int height;
};

// Route 1 replaces inject_r with the mix's first channel (onset strength,
// rising 0.0213 a frame).
const std::vector<std::string> kRoute = {"audio_source_1=1", "audio_stem_1=0", "audio_operator_1=2",
                                         "audio_target_1=0", "audio_amplitude_1=1"};

std::vector<std::string> withRoute(const std::vector<std::string>& settings) {
    std::vector<std::string> all = kRoute;
    all.insert(all.end(), settings.begin(), settings.end());
    return all;
}

// A route's dynamics advance once per frame. A viewer renders the parked
// frame again at every edit and at proxy scale: each such render gives what
// the frame's single render gives, and the next frame then what it gives in
// a run that rendered each frame once. The values of such a run are pinned
// as the modulation has always given them.
TEST(AudioModulationRenderTest, AFrameRenderedAgainGivesItsSingleRender) {
    FakeAudioTool tool;
    tool.install();
    constexpr int kFrame = 24;  // 1 s: on the second beat
    struct Case {
        const char* what;
        std::vector<std::string> settings;
        float inOrder[3];  // frames 23 to 25 of a run from frame 0
    };
    const std::vector<Case> cases = {
        {"envelope",
         {"audio_envelope_1=1", "audio_attack_1=0.5", "audio_decay_1=0.5"},
         {0.280549496f, 0.298943311f, 0.317569494f}},
        {"spring", {"audio_spring_enable_1=1"}, {0.50670892f, 0.528462648f, 0.549076796f}},
        {"auto level on the Pulse", {"audio_source_1=12", "audio_autolevel_1=1"}, {0.0f, 1.0f, 0.652116835f}},
        {"envelope and spring",
         {"audio_envelope_1=1", "audio_attack_1=0.5", "audio_decay_1=0.5", "audio_spring_enable_1=1"},
         {0.294949055f, 0.313619763f, 0.33244586f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> single;
        {
            BundleInstance once(withRoute(c.settings));
            for (int frame = 0; frame <= kFrame + 1; ++frame) single.push_back(once.red(frame));
        }
        for (int k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(single[kFrame - 1 + k], c.inOrder[k]) << "frame " << kFrame - 1 + k;

        BundleInstance viewer(withRoute(c.settings));
        for (int frame = 0; frame <= kFrame; ++frame) viewer.red(frame);
        viewer.edit("inject_b=0.25");
        EXPECT_EQ(viewer.red(kFrame), single[kFrame]) << "after an edit";
        viewer.edit("inject_b=0.5");
        EXPECT_EQ(viewer.red(kFrame), single[kFrame]) << "after another edit";
        viewer.atScale(0.5);
        EXPECT_EQ(viewer.red(kFrame), single[kFrame]) << "at half scale";
        viewer.atScale(1.0);
        EXPECT_EQ(viewer.red(kFrame), single[kFrame]) << "once more";
        EXPECT_EQ(viewer.red(kFrame + 1), single[kFrame + 1]) << "the next frame";
    }
}

// A host renders frames in any order, at any scale, as often as it likes:
// once a viewer has played frames in order, each of them renders its
// in-order value whatever it renders around it, and playing on continues the
// in-order run. A random walk of steps of one and two frames both ways,
// repeats, jumps, edits and scale changes, for each dynamic and their
// combinations.
TEST(AudioModulationRenderTest, AnyRenderOrderGivesTheInOrderValues) {
    FakeAudioTool tool;
    tool.install();
    constexpr int kPlayed = 40;
    constexpr int kLast = 47;  // the analysis's last frame
    const std::vector<std::string> envelope = {"audio_envelope_1=1", "audio_attack_1=0.5",
                                               "audio_decay_1=0.5"};
    std::vector<std::vector<std::string>> cases = {
        envelope, {"audio_spring_enable_1=1"}, {"audio_source_1=12", "audio_autolevel_1=1"}};
    cases.push_back(envelope);
    cases.back().push_back("audio_spring_enable_1=1");
    cases.push_back(cases.back());
    cases.back().push_back("audio_autolevel_1=1");
    std::mt19937 random(78);
    for (const std::vector<std::string>& settings : cases) {
        std::string what;
        for (const std::string& setting : settings) what += setting + " ";
        SCOPED_TRACE(what);
        std::vector<float> inOrder;
        {
            BundleInstance once(withRoute(settings));
            for (int frame = 0; frame <= kLast; ++frame) inOrder.push_back(once.red(frame));
        }
        BundleInstance viewer(withRoute(settings));
        for (int frame = 0; frame <= kPlayed; ++frame) viewer.red(frame);
        int frame = kPlayed;
        std::string path;
        for (int i = 0; i < 120; ++i) {
            const int move = std::uniform_int_distribution<int>(0, 7)(random);
            static constexpr int kSteps[] = {1, -1, 2, -2, 0};
            if (move == 6) {
                viewer.atScale(std::uniform_int_distribution<int>(0, 1)(random) ? 0.5 : 1.0);
                path += " scale";
            } else if (move == 7) {
                viewer.edit("inject_b=" +
                            std::to_string(std::uniform_int_distribution<int>(0, 9)(random) / 10.0));
                path += " edit";
            }
            frame = move < 5    ? std::clamp(frame + kSteps[move], 0, kPlayed)
                    : move == 5 ? std::uniform_int_distribution<int>(0, kPlayed)(random)
                                : frame;
            path += " " + std::to_string(frame);
            ASSERT_EQ(viewer.red(frame), inOrder[static_cast<size_t>(frame)]) << "after" << path;
        }
        for (frame = kPlayed; frame <= kLast; ++frame)
            ASSERT_EQ(viewer.red(frame), inOrder[static_cast<size_t>(frame)])
                << "playing on, frame " << frame;
    }
}

// A host may render samples around a frame's time (a motion blur, a field)
// before the frame itself: a fresh instance's whole frames render as they do
// without those samples, from its first frame on.
TEST(AudioModulationRenderTest, SamplesBeforeEachFrameLeaveWholeFramesAsTheyAre) {
    FakeAudioTool tool;
    tool.install();
    constexpr int kLast = 30;
    const std::vector<std::string> settings =
        withRoute({"audio_envelope_1=1", "audio_attack_1=0.5", "audio_decay_1=0.5", "audio_spring_enable_1=1",
                   "audio_autolevel_1=1"});
    std::vector<float> alone;
    {
        BundleInstance once(settings);
        for (int frame = 0; frame <= kLast; ++frame) alone.push_back(once.red(frame));
    }
    const std::vector<std::vector<double>> samplesBefore = {{-0.25, 0.25}, {0.25, 0.5, 0.75}, {0.5}};
    for (const std::vector<double>& offsets : samplesBefore) {
        BundleInstance viewer(settings);
        for (int frame = 0; frame <= kLast; ++frame) {
            for (double offset : offsets) viewer.red(frame + offset);
            ASSERT_EQ(viewer.red(frame), alone[static_cast<size_t>(frame)])
                << "frame " << frame << ", samples from " << offsets.front();
        }
    }
}

// A keyed setting renders a frame with its value at that frame wherever the
// time line stands (a background render, a render ahead). Each case keys
// one setting the modulation reads so that frame 8 shows its key.
TEST(AudioModulationRenderTest, KeyedSettingsAreReadAtTheRenderTime) {
    FakeAudioTool tool;
    tool.install();
    struct Key {
        const char* name;
        double at0;
        double at8;
    };
    struct Case {
        const char* what;
        std::vector<std::string> settings;
        std::vector<Key> keys;
    };
    const std::vector<std::string> monitor = {"audio_show_monitor=1", "audio_show_dimmed_effect=1"};
    const std::vector<Case> cases = {
        {"range high", {}, {{"audio_amplitude_1", 0.2, 1.0}}},
        {"source", {}, {{"audio_source_1", 1, 2}}},
        {"stem", {"audio_source_1=2"}, {{"audio_stem_1", 0, 1}}},
        {"mute", {}, {{"audio_mute_1", 1, 0}}},
        {"timeline offset", {}, {{"audio_timeline_offset", 0, 12}}},
        {"mute all", {}, {{"audio_mute_all", 1, 0}}},
        {"tap latency", {"audio_source_1=21"}, {{"audio_tap_track_1", 1, 1}, {"audio_tap_latency", 0, 0.25}}},
        {"show monitor", {}, {{"audio_show_monitor", 0, 1}}},
        {"show dimmed effect", {"audio_show_monitor=1"}, {{"audio_show_dimmed_effect", 0, 1}}},
        {"the selected route's source", monitor, {{"audio_source_1", 1, 2}}},
        {"the selected route's stem", monitor, {{"audio_stem_1", 0, 1}}},
        {"show monitor without an analysis", {"audio_file="}, {{"audio_show_monitor", 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BundleInstance effect(withRoute(c.settings), 320, 180);  // the monitor's size
        for (const Key& key : c.keys) effect.key(key.name, key.at0, key.at8);
        const ofxhost::HostImage elsewhere = effect.render(8, 0);
        const ofxhost::HostImage atFrame = effect.render(8);
        EXPECT_EQ(elsewhere.pixels, atFrame.pixels);
    }
}

}  // namespace
