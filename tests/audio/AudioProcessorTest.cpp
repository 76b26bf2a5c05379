#include "audio/AudioProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "audio/AudioDataCache.h"

namespace {

using Clock = std::chrono::steady_clock;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// An analysis at 8 frames per second (so that frame times are exact in
// binary) with three stems of 32 frames and three channels:
//   channel 0 "onset_strength": the mix ramps 0.125 per frame, the other stems read 0;
//   channel 1 "rms_energy": mix 0.25, drums 0.5, KRVN_bass 0.75;
//   channel 2 "beat_confidence": stem index x 0.25 (the mix is silent).
// Beats at 0.5, 1, 1.5 and 2 seconds.
std::string smallDocument(
    const std::string& channelOrder = R"(["onset_strength", "rms_energy", "beat_confidence"])",
    const std::vector<std::string>& stems = {"mix", "drums", "KRVN_bass"}) {
    std::string frames;
    std::string stemList;
    for (size_t s = 0; s < stems.size(); ++s) {
        std::string array;
        for (int i = 0; i < 32; ++i) {
            const double ramp = s == 0 ? i * 0.125 : 0.0;
            const double level = 0.25 * double(s + 1);
            array += (i ? "," : "") + std::string("[") + std::to_string(ramp) + "," + std::to_string(level) +
                     "," + std::to_string(0.25 * double(s)) + "]";
        }
        frames += (s ? "," : "") + std::string("\"") + stems[s] + "\": [" + array + "]";
        stemList += (s ? "," : "") + std::string("\"") + stems[s] + "\"";
    }
    return R"({"format": "korvane_vfx_audio_analysis", "timing": {"analysis_rate": 8},)"
           R"( "channel_order": )" +
           channelOrder + R"(, "stems": [)" + stemList + R"(], "frames": {)" + frames +
           R"(}, "beat_times": [0.5, 1.0, 1.5, 2.0]})";
}

AudioDataCache loaded(const std::string& text = smallDocument()) {
    AudioDataCache cache;
    EXPECT_TRUE(cache.loadFromDocumentText(text)) << cache.lastError;
    return cache;
}

// A tap track with keyframes at the given times (ascending).
class KeyList : public TapTrackKeys {
  public:
    explicit KeyList(std::vector<double> keys) : keys(std::move(keys)) {}
    bool latestKeyAtOrBefore(double time, double& keyTime) const override {
        bool found = false;
        for (double key : keys)
            if (key <= time) {
                keyTime = key;
                found = true;
            }
        return found;
    }

  private:
    std::vector<double> keys;
};

// --- Synthesized channels ---------------------------------------------------

TEST(SynthesizedChannelTest, PulseAndBeatsOfTheMeasure) {
    const AudioDataCache analysis = loaded();
    const float atBeat = 1.0f;
    const float later = static_cast<float>(std::exp(-0.25 / 0.1));  // 0.25 s after a beat
    struct Case {
        double seconds;
        int32_t pulsesPerMeasure;
        int32_t beatOffset;
        int32_t channel;
        float expected;
    };
    const std::vector<Case> cases = {
        {0.4, 4, 0, 11, 0.0f},     // before the first beat
        {0.5, 4, 0, 11, atBeat},   // Pulse on a beat
        {0.75, 4, 0, 11, later},   // and decaying after it
        {0.5, 4, 0, 12, atBeat},   // the first beat is the downbeat
        {0.5, 4, 0, 13, 0.0f},     // and not Beat 2
        {1.25, 4, 0, 13, later},   // the second beat is Beat 2
        {2.25, 4, 0, 15, later},   // the fourth is Beat 4
        {2.25, 4, 0, 16, 0.0f},    // Beat 5 stays silent in a measure of 4
        {2.25, 2, 0, 13, later},   // in a measure of 2 the fourth beat is Beat 2
        {0.75, 0, 0, 12, later},   // pulses per measure 0 counts as 1: every beat a downbeat
        {2.25, 0, 0, 12, later},   //
        {0.5, 4, -1, 15, atBeat},  // offset -1: the first beat is Beat 4
        {0.5, 4, 1, 13, atBeat},   // offset 1: the first beat is Beat 2
        {0.5, 4, 0, 20, 0.0f},     // a tap channel is not synthesized here
        {0.5, 4, 0, 10, 0.0f},     // nor an analysis channel
        {kNaN, 4, 0, 11, 0.0f},    //
        {100.0, 4, 0, 11, static_cast<float>(std::exp(-98.0 / 0.1))},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(
            synthesizeGlobalChannel(analysis, c.channel, c.seconds, c.pulsesPerMeasure, c.beatOffset),
            c.expected)
            << "t=" << c.seconds << " ppm=" << c.pulsesPerMeasure << " offset=" << c.beatOffset
            << " channel=" << c.channel;

    const AudioDataCache noBeats = loaded(R"({"format": "korvane_vfx_audio_analysis", "frames": [[1]]})");
    EXPECT_EQ(synthesizeGlobalChannel(noBeats, 11, 1.0, 4, 0), 0.0f);
}

TEST(SynthesizedChannelTest, TapPulseStartsLatencyBeforeTheKeyframe) {
    const KeyList track({100.0});
    const KeyList empty({});
    const Clock::time_point now = Clock::now();
    const TapLiveMarker recent{100.2, now - std::chrono::milliseconds(100)};
    const TapLiveMarker edge{100.2, now - std::chrono::milliseconds(499)};
    const TapLiveMarker stale{100.2, now - std::chrono::milliseconds(500)};
    const TapLiveMarker elsewhere{100.5, now};
    const TapLiveMarker none{kNoTapPress, now};
    const float fresh = static_cast<float>(std::exp(-(1.2 / 24) / 0.1));
    const float live = static_cast<float>(std::exp(-(1.2 / 24) / 0.3));
    struct Case {
        const char* what;
        const TapTrackKeys* track;
        double time;
        double frameRate;
        const TapLiveMarker* marker;
        float expected;
    };
    const std::vector<Case> cases = {
        {"reaches 1 latency x rate frames early", &track, 94.0, 24.0, nullptr, 1.0f},
        {"nothing before that", &track, 93.9, 24.0, nullptr, 0.0f},
        {"decays with 0.1 s", &track, 95.2, 24.0, nullptr, fresh},
        {"a live press on the key decays with 0.3 s", &track, 95.2, 24.0, &recent, live},
        {"up to 499 ms after the press", &track, 95.2, 24.0, &edge, live},
        {"not at 500 ms", &track, 95.2, 24.0, &stale, fresh},
        {"a press half a frame away is another tap", &track, 95.2, 24.0, &elsewhere, fresh},
        {"a marker without a press", &track, 95.2, 24.0, &none, fresh},
        {"no track", nullptr, 95.2, 24.0, nullptr, 0.0f},
        {"a track without keyframes", &empty, 95.2, 24.0, nullptr, 0.0f},
        {"a frame rate of 0", &track, 95.2, 0.0, nullptr, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(synthesizeTapChannel(c.track, c.time, c.frameRate, 0.25, c.marker, now), c.expected)
            << c.what;
}

// --- Stem labels, colours and options ----------------------------------------

TEST(StemNamesTest, LabelsAndColours) {
    struct Case {
        std::string name;
        std::string label;
        int32_t color;
    };
    const std::vector<Case> cases = {
        {"mix", "MIX", 0},
        {"drums", "DRUMS", 1},
        {"KRVN_drums", "K_DRU", 1},
        {"vocals", "VOCAL", 3},
        {"background_vocals", "BACKG", 11},
        {"effects", "EFFEC", 12},
        {"kick", "KICK", 15},
        {"snare", "SNARE", 14},
        {"lead", "LEAD", 13},
        {"pad", "PAD", 16},
        {"Drums", "DRUMS", 14},  // matched case-sensitively: hashed
        {"KRVN_", "KRVN_", 13},  // the prefix alone is no prefix
        {"KRVN_x", "K_X", 13},
        {"b\xC3\xA4ss", "B\xC3\xA4SS", 16},  // bytes outside ASCII are kept as they are
        {"", "", 13},
    };
    for (const Case& c : cases) {
        char label[6];
        std::memset(label, 'z', sizeof label);
        makeStemLabel(c.name, label);
        EXPECT_EQ(std::string(label), c.label) << c.name;
        EXPECT_EQ(stemNameToColorIndex(c.name), c.color) << c.name;
    }
}

TEST(StemNamesTest, RemappedOptionFollowsTheName) {
    const std::vector<std::string> placeholders;
    const std::vector<std::string> previous = {"mix", "bass", "drums"};
    const std::vector<std::string> next = {"mix", "drums", "bass"};
    struct Case {
        const std::vector<std::string>* old;
        int32_t oldValue;
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {&previous, 2, 1},      // "drums" moves to its new index
        {&previous, 1, 2},      //
        {&previous, 0, 0},      //
        {&previous, 3, 0},      // out of range of the old names
        {&previous, -1, 0},     //
        {&placeholders, 2, 2},  // no old names: the index stays when valid
        {&placeholders, 3, 0},  //
    };
    for (const Case& c : cases)
        EXPECT_EQ(remappedStemOption(*c.old, c.oldValue, next), c.expected) << c.oldValue;
    EXPECT_EQ(remappedStemOption({"mix", "vocals"}, 1, next), 0);   // a name the new analysis lacks
    EXPECT_EQ(remappedStemOption({"mix", ""}, 1, {"mix", ""}), 0);  // an empty old name
}

// --- Evaluation ---------------------------------------------------------------

// One evaluation of the small analysis at 8 frames per second with targets
// "gain" (DOUBLE 2) and "size" (INT 3).
class ModulationTest : public ::testing::Test {
  protected:
    ModulationTest() : analysis(loaded()) {
        inputs.frameRate = 8;
        inputs.slotCount = 1;
        inputs.targets = {"gain", "size"};
        inputs.now = Clock::now();
        resetValues();
    }

    void resetValues() {
        values.clear();
        values["gain"] = ParameterValue(2.0);
        values["size"] = ParameterValue(3);
        values["other"] = ParameterValue(7.0);
    }

    // The first slot with the given settings, evaluated at a render time (frames).
    void run(const AudioRouteSettings& route, double renderTime) {
        inputs.routes = {route};
        inputs.renderTime = renderTime;
        runAudioModulation(analysis, inputs, values, history, record);
    }

    // The state the first route's latest whole frame left.
    AudioRouteState& state() { return history[0].latestFrame(); }

    static AudioRouteSettings route(int32_t source, int32_t op = kOperatorReplace) {
        AudioRouteSettings s;
        s.source = source;
        s.op = op;
        return s;
    }

    AudioDataCache analysis;
    AudioModulationInputs inputs;
    std::map<std::string, ParameterValue> values;
    AudioRouteHistory history[kMaxStatefulRoutes];
    AudioVisualizerData record{};
};

TEST_F(ModulationTest, RoutesOntoTheTargetValue) {
    struct Case {
        const char* what;
        AudioRouteSettings settings;
        double renderTime;
        double gain;  // the "gain" value the render sees
        float routeValue;
        int32_t routeChannel;
    };
    auto with = [](AudioRouteSettings s, auto change) {
        change(s);
        return s;
    };
    const std::vector<Case> cases = {
        {"Add", route(1, kOperatorAdd), 4, 2.5, 0.5f, 0},
        {"Multiply", route(1, kOperatorMultiply), 4, 1.0, 0.5f, 0},
        {"Replace", route(1, kOperatorReplace), 4, 0.5, 0.5f, 0},
        {"another operator leaves the value", route(1, 7), 4, 2.0, 0.5f, 0},
        {"Multiply by a silent channel with range low 0", route(3, kOperatorMultiply), 4, 0.0, 0.0f, 2},
        {"output range", with(route(1), [](auto& s) { s.amplitude = 3, s.offset = 1; }), 4, 2.0, 0.5f, 0},
        {"threshold 0.5 maps 0.75 to 0.5", with(route(1), [](auto& s) { s.threshold = 0.5; }), 6, 0.5, 0.5f,
         0},
        {"threshold 0.5 maps 0.5 to 0", with(route(1), [](auto& s) { s.threshold = 0.5; }), 4, 0.0, 0.0f, 0},
        {"a threshold beyond its range is held at 0.99", with(route(1), [](auto& s) { s.threshold = 1; }), 8,
         1.0, 1.0f, 0},
        {"depths beyond their range are held at 10", with(route(1), [](auto& s) { s.amplitude = 50; }), 8,
         10.0, 1.0f, 0},
        {"delay in seconds", with(route(1), [](auto& s) { s.delay = 0.25; }), 4, 0.75, 0.75f, 0},
        {"smoothing averages the frames of the window", with(route(1), [](auto& s) { s.smoothing = 0.25; }),
         1, 0.1875, 0.1875f, 0},
        {"stem option of an analysis channel", with(route(3), [](auto& s) { s.stem = 1; }), 4, 0.25, 0.25f,
         2},
        {"a stem option out of range reads the mix", with(route(3), [](auto& s) { s.stem = 9; }), 4, 0.0,
         0.0f, 2},
        {"Pulse on a beat", route(12), 8, 1.0, 1.0f, 11},
        {"Pulse ignores the stem option", with(route(12), [](auto& s) { s.stem = 1; }), 8, 1.0, 1.0f, 11},
        {"Downbeat on the second beat of 4", route(13), 8, 0.0, 0.0f, 12},
        {"Beat 2 on the second beat", route(14), 8, 1.0, 1.0f, 13},
        {"an unknown target is skipped", with(route(1), [](auto& s) { s.target = 5; }), 4, 2.0, 0.5f, 0},
        {"a negative target is skipped", with(route(1), [](auto& s) { s.target = -1; }), 4, 2.0, 0.5f, 0},
        {"muted: shown, not applied", with(route(1), [](auto& s) { s.mute = true; }), 4, 2.0, 0.5f, 0},
    };
    for (const Case& c : cases) {
        resetValues();
        history[0] = AudioRouteHistory();
        run(c.settings, c.renderTime);
        EXPECT_EQ(values["gain"].type, ParameterValue::DOUBLE) << c.what;
        EXPECT_DOUBLE_EQ(values["gain"].asDouble(), c.gain) << c.what;
        EXPECT_EQ(values["other"].asDouble(), 7.0) << c.what;
        EXPECT_FLOAT_EQ(record.routeValues[0], c.routeValue) << c.what;
        EXPECT_EQ(record.routeChannels[0], c.routeChannel) << c.what;
        EXPECT_EQ(record.routeStems[0], c.settings.stem) << c.what;
        EXPECT_EQ(record.routeMuted[0], c.settings.mute ? 1 : 0) << c.what;
        EXPECT_EQ(record.activeRouteCount, 1) << c.what;
    }
}

TEST_F(ModulationTest, SkippedSlotsLeaveValuesAndRecordEntries) {
    struct Case {
        const char* what;
        AudioRouteSettings settings;
    };
    const std::vector<Case> cases = {
        {"source None", route(0)},
        {"an analysis channel beyond the analysis's channels", route(5)},
        {"a source beyond every channel", route(40)},
    };
    for (const Case& c : cases) {
        resetValues();
        run(c.settings, 4);
        EXPECT_EQ(values["gain"].asDouble(), 2.0) << c.what;
        EXPECT_EQ(record.routeChannels[0], -1) << c.what;
        EXPECT_EQ(record.routeStems[0], -1) << c.what;
        EXPECT_EQ(record.activeRouteCount, 0) << c.what;
    }
    // A slot whose settings could not be read.
    inputs.routes = {std::nullopt};
    runAudioModulation(analysis, inputs, values, history, record);
    EXPECT_EQ(record.activeRouteCount, 0);
    EXPECT_EQ(record.routeCount, 1);
}

TEST_F(ModulationTest, IntTargetBecomesDoubleAndMuteAllMutesEveryRoute) {
    AudioRouteSettings toSize = route(1, kOperatorAdd);
    toSize.target = 1;
    run(toSize, 4);
    EXPECT_EQ(values["size"].type, ParameterValue::DOUBLE);
    EXPECT_DOUBLE_EQ(values["size"].asDouble(), 3.5);

    resetValues();
    inputs.muteAll = true;
    run(route(1), 4);
    EXPECT_EQ(values["gain"].asDouble(), 2.0);
    EXPECT_EQ(record.routeMuted[0], 1);
    EXPECT_FLOAT_EQ(record.routeValues[0], 0.5f);
}

TEST_F(ModulationTest, AudioTimeFollowsTimelineStartOffsetAndFrameRate) {
    // Render time 130, timeline start 100, offset 20 frames at 25 fps: 2 seconds,
    // the time of the fourth beat.
    inputs.frameRate = 25;
    inputs.timelineStart = 100;
    inputs.timelineOffset = 20;
    run(route(12), 130);
    EXPECT_DOUBLE_EQ(values["gain"].asDouble(), 1.0);
    // A frame rate of 0 from the host counts as 30: 60 frames are 2 seconds.
    inputs.frameRate = 0;
    inputs.timelineStart = 0;
    inputs.timelineOffset = 0;
    run(route(12), 60);
    EXPECT_DOUBLE_EQ(values["gain"].asDouble(), 1.0);
}

TEST_F(ModulationTest, EnvelopeRisesWithAttackAndFallsWithDecay) {
    // Channel 2 of stem "drums" reads 0.25 while the envelope follows; the
    // stem then switches to the mix, which reads 0 there.
    AudioRouteSettings s = route(3);
    s.stem = 2;  // KRVN_bass: 0.5
    s.envelope = true;
    s.attack = 0.001;  // rises at once at 1/8 s steps
    s.decay = 0.125;   // one frame: falls by 1 - 1/e per frame
    run(s, 4);
    EXPECT_NEAR(record.routeValues[0], 0.5, 1e-6);
    s.stem = 0;
    run(s, 5);
    EXPECT_NEAR(values["gain"].asDouble(), 0.5 * std::exp(-1.0), 1e-9);
    run(s, 6);
    EXPECT_NEAR(values["gain"].asDouble(), 0.5 * std::exp(-2.0), 1e-9);
}

TEST_F(ModulationTest, SpringFollowsWithStiffnessAndDamping) {
    // Pulse at 1 s, the spring from rest: velocity k x 1 x dt, position velocity x dt.
    AudioRouteSettings s = route(12);
    s.spring = true;
    s.stiffness = 8;
    s.damping = 0;
    run(s, 8);
    EXPECT_DOUBLE_EQ(state().springVelocity, 1.0);
    EXPECT_DOUBLE_EQ(values["gain"].asDouble(), 0.125);

    // Full damping stops the spring; damping beyond its range is held at 1
    // (a negative base would make the power NaN).
    for (double damping : {1.0, 5.0}) {
        history[0] = AudioRouteHistory();
        s.damping = damping;
        run(s, 8);
        EXPECT_EQ(state().springVelocity, 0.0) << damping;
        EXPECT_EQ(values["gain"].asDouble(), 0.0) << damping;
    }
}

TEST_F(ModulationTest, JumpOfMoreThanTwoFramesSnapsTheDynamics) {
    AudioRouteSettings s = route(1);
    s.envelope = true;
    s.decay = 5;
    s.attack = 5;
    run(s, 4);  // 0.5 far from the envelope at 0: a slow rise
    const double slow = state().envelopeValue;
    EXPECT_LT(slow, 0.05);
    run(s, 6);  // two frames: no jump
    EXPECT_LT(state().envelopeValue, 0.1);
    EXPECT_EQ(state().lastAudioTime, 0.75);
    run(s, 9);  // three frames: jump, every stage snaps to 1.125
    EXPECT_DOUBLE_EQ(state().envelopeValue, 1.125);
    EXPECT_DOUBLE_EQ(state().springPosition, 1.125);
    EXPECT_DOUBLE_EQ(state().autoLevelPeak, 1.125);
    EXPECT_DOUBLE_EQ(state().autoLevelFloor, 1.125);
    EXPECT_EQ(state().springVelocity, 0.0);
    EXPECT_DOUBLE_EQ(values["gain"].asDouble(), 1.125);
}

TEST_F(ModulationTest, AutoLevelAloneKeepsItsStateThroughAJump) {
    AudioRouteSettings s = route(2);  // rms_energy of the mix: a steady 0.25
    s.autoLevel = true;
    s.autoLevelWindow = 0.1;
    run(s, 4);
    EXPECT_DOUBLE_EQ(state().autoLevelPeak, 0.25);
    EXPECT_GT(state().autoLevelFloor, 0.0);
    EXPECT_DOUBLE_EQ(values["gain"].asDouble(), 1.0);  // normalised by the range it tracked
    const AudioRouteState before = state();
    run(s, 30);  // no envelope or spring: no jump rule
    EXPECT_GT(state().autoLevelFloor, before.autoLevelFloor);
    EXPECT_EQ(state().lastAudioTime, -1.0);
    // Once the floor has caught up with the steady level the range collapses
    // and the raw value passes.
    for (int frame = 5; frame < 32; ++frame) run(s, frame);
    EXPECT_DOUBLE_EQ(values["gain"].asDouble(), 0.25);
}

// Each audio time advances the dynamics once: an evaluation at the audio
// time of the previous one starts again from the state that one started
// from, with the settings as they are now, and the next frame follows as
// after a single evaluation. Each case compares its last two values with
// those of a fresh route evaluated once per frame.
TEST_F(ModulationTest, EachAudioTimeAdvancesTheDynamicsOnce) {
    AudioRouteSettings all = route(1);
    all.autoLevel = all.envelope = all.spring = true;
    all.attack = all.decay = 0.5;
    all.stiffness = 50;
    AudioRouteSettings slower = all;
    slower.attack = 2;
    AudioRouteSettings autoLevel = route(12);  // the Pulse
    autoLevel.autoLevel = true;
    autoLevel.autoLevelWindow = 0.5;
    struct Step {
        double frame;
        const AudioRouteSettings* settings;
    };
    struct Case {
        const char* what;
        std::vector<Step> again;
        std::vector<Step> once;
    };
    const std::vector<Case> cases = {
        {"the first evaluation", {{3, &all}, {3, &all}, {4, &all}}, {{3, &all}, {4, &all}}},
        {"in order, other settings at the last time",
         {{3, &all}, {4, &all}, {5, &all}, {5, &all}, {5, &slower}, {6, &all}},
         {{3, &all}, {4, &all}, {5, &slower}, {6, &all}}},
        {"after a jump", {{3, &all}, {9, &all}, {9, &all}, {10, &all}}, {{3, &all}, {9, &all}, {10, &all}}},
        {"auto level alone",
         {{7, &autoLevel}, {8, &autoLevel}, {8, &autoLevel}, {9, &autoLevel}},
         {{7, &autoLevel}, {8, &autoLevel}, {9, &autoLevel}}},
    };
    // The gains of the last two steps, from a fresh route.
    auto lastTwo = [&](const std::vector<Step>& steps) {
        history[0] = AudioRouteHistory();
        std::vector<double> gains;
        for (const Step& step : steps) {
            resetValues();
            run(*step.settings, step.frame);
            gains.push_back(values["gain"].asDouble());
        }
        return std::vector<double>(gains.end() - 2, gains.end());
    };
    for (const Case& c : cases) EXPECT_EQ(lastTwo(c.again), lastTwo(c.once)) << c.what;
}

// --- Render order ---------------------------------------------------------------

// The modulation of a long analysis evaluated at any render time: a host
// renders frames in whatever order, as often and as finely as it likes, and
// each frame's value must follow from the frames before it on the time line.
class RenderOrderTest : public ModulationTest {
  protected:
    // Twelve seconds at 50 analysis frames per second, one stem, two channels:
    //   channel 0 wanders between 0.1 and 0.9 (no two neighbours alike);
    //   channel 1 ramps from 0.05 by 0.002 a frame, never 0;
    // beats every 0.4 s.
    static std::string longDocument() {
        std::string frames;
        for (int i = 0; i < 600; ++i) {
            const double t = i / 50.0;
            const double wander = 0.5 + 0.25 * std::sin(3.1 * t) + 0.15 * std::sin(11.7 * t + 1.0);
            frames += (i ? "," : "") + std::string("[") + std::to_string(wander) + "," +
                      std::to_string(0.05 + 0.002 * i) + "]";
        }
        std::string beats;
        for (int b = 1; b < 30; ++b) beats += (b > 1 ? "," : "") + std::to_string(0.4 * b);
        return R"({"format": "korvane_vfx_audio_analysis", "timing": {"analysis_rate": 50},)"
               R"( "channel_order": ["wander", "ramp"], "stems": ["mix"], "frames": {"mix": [)" +
               frames + R"(]}, "beat_times": [)" + beats + "]}";
    }

    RenderOrderTest() {
        analysis = loaded(longDocument());
        inputs.frameRate = 25;
    }

    // The value route 1 gives at a render time (frames).
    double at(const AudioRouteSettings& s, double renderTime) {
        resetValues();
        run(s, renderTime);
        return values["gain"].asDouble();
    }

    // The raw value of a route at a render time: its channel without dynamics.
    double raw(AudioRouteSettings s, double renderTime) {
        s.autoLevel = s.envelope = s.spring = false;
        return at(s, renderTime);
    }

    // Every combination of the three dynamics on a channel.
    static std::vector<std::pair<std::string, AudioRouteSettings>> dynamics(int32_t source) {
        std::vector<std::pair<std::string, AudioRouteSettings>> all;
        for (int bits = 1; bits < 8; ++bits) {
            AudioRouteSettings s = route(source);
            s.autoLevel = bits & 1;
            s.envelope = bits & 2;
            s.spring = bits & 4;
            s.autoLevelWindow = 0.5;
            s.attack = 0.05;
            s.decay = 0.3;
            s.stiffness = 60;
            s.damping = 0.2;
            all.emplace_back(std::string(s.autoLevel ? "auto level " : "") + (s.envelope ? "envelope " : "") +
                                 (s.spring ? "spring " : "") + "on channel " + std::to_string(source - 1),
                             s);
        }
        return all;
    }

    // Every combination of the three dynamics on channel 0 and on the Pulse.
    static std::vector<std::pair<std::string, AudioRouteSettings>> onChannelAndPulse() {
        std::vector<std::pair<std::string, AudioRouteSettings>> all = dynamics(1);
        for (const auto& pulse : dynamics(AudioChannels::GLOBAL_CHANNEL_START + 1)) all.push_back(pulse);
        return all;
    }
};

// Once frames have been rendered in order, rendering any of them again, in
// any order and any number of times, gives each its in-order value, and
// stepping on past them continues the in-order run. Ten seconds of frames
// at 25 fps, then a few hundred renders in a random order: steps of one and
// two frames both ways, repeats and jumps.
TEST_F(RenderOrderTest, AnyRenderOrderGivesTheInOrderValues) {
    constexpr int kLast = 249;  // ten seconds
    constexpr int kOnwards = 20;
    const std::vector<std::pair<std::string, AudioRouteSettings>> cases = onChannelAndPulse();
    std::mt19937 random(77);
    for (const auto& [what, s] : cases) {
        SCOPED_TRACE(what);
        history[0] = AudioRouteHistory();
        std::vector<double> inOrder;
        for (int frame = 0; frame <= kLast + kOnwards; ++frame) inOrder.push_back(at(s, frame));

        history[0] = AudioRouteHistory();
        for (int frame = 0; frame <= kLast; ++frame) at(s, frame);
        int frame = kLast;
        std::string path;
        for (int i = 0; i < 300; ++i) {
            const int move = std::uniform_int_distribution<int>(0, 5)(random);
            static constexpr int kSteps[] = {1, -1, 2, -2, 0};
            frame = move < 5 ? std::clamp(frame + kSteps[move], 0, kLast)
                             : std::uniform_int_distribution<int>(0, kLast)(random);
            path += " " + std::to_string(frame);
            ASSERT_EQ(at(s, frame), inOrder[static_cast<size_t>(frame)]) << "after" << path;
        }
        for (frame = kLast - 1; frame <= kLast + kOnwards; ++frame)
            ASSERT_EQ(at(s, frame), inOrder[static_cast<size_t>(frame)]) << "onwards, frame " << frame;
    }
}

// Whole frames take their state only from whole frames: in any render order,
// each whole frame's value is, bit for bit, its value in the same order with
// the samples and fields left out. Each case renders a fresh route along a
// seeded random walk twice, with and without the non-whole times: a viewer
// playing on, and one stepping by -2 to +2 frames, repeating and jumping.
// Around each whole frame the walk renders one of: nothing; a motion blur's
// samples (t-1/4 and t+1/4, or t+1/4, t+1/2 and t+3/4) before it; a field
// before or after it, either way; samples at random offsets before and after
// it. So the first whole frame, a step back and a jump all follow samples.
TEST_F(RenderOrderTest, WholeFramesAreTheSameWithoutTheSamplesAndFields) {
    const std::vector<std::pair<std::string, AudioRouteSettings>> cases = onChannelAndPulse();
    std::mt19937 random(86);
    auto uniform = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    // A time 0.01 frame or more from every whole frame, within 2.5 frames of t.
    auto sampleNear = [&random](double t) {
        for (;;) {
            const double offset = std::uniform_real_distribution<double>(-2.5, 2.5)(random);
            if (std::fabs(offset - std::round(offset)) >= 0.01) return t + offset;
        }
    };
    for (double rate : {24000.0 / 1001.0, 24.0, 25.0, 30000.0 / 1001.0, 60.0}) {
        inputs.frameRate = rate;
        const int last = int(11 * rate);  // within the twelve seconds of analysis
        for (const auto& [what, s] : cases) {
            for (bool wanders : {false, true}) {
                SCOPED_TRACE(what + " at " + std::to_string(rate) + " fps, " +
                             (wanders ? "wandering" : "playing on"));
                // The renders (times in frames) and which of them are whole frames.
                std::vector<std::pair<double, bool>> order;
                int frame = uniform(0, last);
                for (int i = 0; i < 300; ++i) {
                    if (i > 0 && !wanders) {
                        frame = frame < last ? frame + 1 : 0;
                    } else if (i > 0) {
                        const int move = uniform(0, 5);
                        frame = move < 5 ? std::clamp(frame + move - 2, 0, last) : uniform(0, last);
                    }
                    const double t = frame;
                    std::vector<double> before;
                    std::vector<double> after;
                    // The first whole frame always follows samples.
                    switch (i == 0 ? uniform(1, 4) : uniform(0, 5)) {
                        case 1:
                            before = uniform(0, 1) ? std::vector<double>{t - 0.25, t + 0.25}
                                                   : std::vector<double>{t + 0.25, t + 0.5, t + 0.75};
                            break;
                        case 2:
                            before = {t + (uniform(0, 1) ? 0.5 : -0.5)};
                            break;
                        case 3:
                        case 4:
                            for (int n = uniform(1, 3); n > 0; --n) before.push_back(sampleNear(t));
                            for (int n = uniform(0, 2); n > 0; --n) after.push_back(sampleNear(t));
                            break;
                        case 5:
                            after = {t + (uniform(0, 1) ? 0.5 : -0.5)};
                            break;
                        default:
                            break;
                    }
                    for (double sample : before) order.emplace_back(sample, false);
                    order.emplace_back(t, true);
                    for (double sample : after) order.emplace_back(sample, false);
                }

                history[0] = AudioRouteHistory();
                std::vector<double> withSamples;
                for (const auto& [time, whole] : order) {
                    const double value = at(s, time);
                    if (whole) withSamples.push_back(value);
                }
                history[0] = AudioRouteHistory();
                size_t n = 0;
                std::string path;
                for (const auto& [time, whole] : order) {
                    if (!whole) continue;
                    path += " " + std::to_string(int(time));
                    ASSERT_EQ(withSamples[n], at(s, time)) << "whole frame " << n << ", after" << path;
                    ++n;
                }
            }
        }
    }
}

// A step of exactly two frames continues the dynamics and a step of three
// jumps, at every frame and at frame rates whose frame times are not exact
// in binary. The envelope lags well behind the rising ramp, so a jump shows
// as the raw value itself.
TEST_F(RenderOrderTest, TwoFramesAreAStepAndThreeAJumpAtEveryFrame) {
    AudioRouteSettings s = route(2);
    s.envelope = true;
    s.attack = s.decay = 2;
    for (double rate : {24.0, 25.0, 30.0, 30000.0 / 1001.0}) {
        inputs.frameRate = rate;
        for (int first : {0, 1}) {
            history[0] = AudioRouteHistory();
            for (int frame = first; frame <= 200; frame += 2) {
                const double value = at(s, frame);
                if (frame > first) {
                    ASSERT_LT(value, raw(s, frame) - 0.01) << rate << " fps, frame " << frame;
                }
            }
        }
        history[0] = AudioRouteHistory();
        at(s, 0);
        for (int frame = 3; frame <= 200; frame += 3)
            ASSERT_EQ(at(s, frame), raw(s, frame)) << rate << " fps, frame " << frame;
    }
}

// Fields and sub-frame samples advance the dynamics by the time that passed
// and leave whole frames as they are: each frame continues from the frame
// before it. Between frames, the envelope of a rising ramp lies between its
// values at the frames around it.
TEST_F(RenderOrderTest, SubFrameSamplesFollowTheCurveOfWholeFrames) {
    AudioRouteSettings envelope = route(2);
    envelope.envelope = true;
    envelope.attack = envelope.decay = 0.5;
    AudioRouteSettings all = dynamics(1).back().second;
    for (const AudioRouteSettings& s : {envelope, all}) {
        history[0] = AudioRouteHistory();
        std::vector<double> whole;
        for (int frame = 0; frame <= 60; ++frame) whole.push_back(at(s, frame));
        for (int samples : {2, 4}) {
            history[0] = AudioRouteHistory();
            for (int i = 0; i <= 60 * samples; ++i) {
                const double value = at(s, double(i) / samples);
                const size_t frame = size_t(i / samples);
                if (i % samples == 0) {
                    ASSERT_EQ(value, whole[frame]) << samples << " samples a frame, frame " << frame;
                } else if (s.envelope && !s.spring) {
                    ASSERT_TRUE(value > whole[frame] && value < whole[frame + 1])
                        << samples << " samples a frame, sample " << i;
                }
            }
        }
    }
}

// At a jump the auto level tracks from the value it reads, so a route with
// auto level and envelope passes that value there and reads as in order
// right after: on a rising ramp every frame of an in-order run reads 1.
TEST_F(RenderOrderTest, AJumpWithAutoLevelStartsFromTheValueItReads) {
    AudioRouteSettings s = route(2);
    s.autoLevel = true;
    s.autoLevelWindow = 2;
    s.envelope = true;
    s.attack = s.decay = 0.001;
    for (int frame = 0; frame <= 5; ++frame) at(s, frame);
    EXPECT_EQ(at(s, 5), 1.0);
    EXPECT_EQ(at(s, 20), raw(s, 20));
    for (int frame = 21; frame <= 30; ++frame) EXPECT_NEAR(at(s, frame), 1.0, 1e-9) << frame;
}

// Times that differ by rounding are one time; the store keeps ten seconds
// of frames and fields whatever the frame rate, and no more, and the least
// recently evaluated time makes room: the frames played last, and a frame
// rendered again and again meanwhile, keep their in-order values.
TEST_F(RenderOrderTest, TheStoreKeepsTheTimesEvaluatedLast) {
    AudioRouteSettings s = dynamics(1).back().second;
    const double once = at(s, 0);
    at(s, 1);
    EXPECT_EQ(at(s, 1e-9), once);  // frame 0 up to rounding, not a new step

    constexpr int kLast = 1200;  // twice the store's size at 25 fps
    history[0] = AudioRouteHistory();
    std::vector<double> inOrder;
    for (int frame = 0; frame <= kLast; ++frame) inOrder.push_back(at(s, frame));
    history[0] = AudioRouteHistory();
    for (int frame = 0; frame <= kLast; ++frame) {
        at(s, frame);
        if (frame > 10) at(s, 5);  // parked on frame 5 between every two frames
    }
    EXPECT_EQ(at(s, 6), inOrder[6]) << "continues from the parked frame";
    std::mt19937 random(79);
    for (int i = 0; i < 200; ++i) {
        const int frame = std::uniform_int_distribution<int>(kLast - 249, kLast)(random);
        ASSERT_EQ(at(s, frame), inOrder[size_t(frame)]) << "frame " << frame;
    }

    for (double rate : {25.0, 1e9}) {
        inputs.frameRate = rate;
        history[0] = AudioRouteHistory();
        for (int i = 0; i < 6000; ++i) at(s, i * 0.5);
        const double frames =
            AudioRouteHistory::kKeptSeconds * std::min(rate, AudioRouteHistory::kMaxKeptRate);
        EXPECT_EQ(history[0].keptCount(), size_t(frames) * AudioRouteHistory::kSamplesPerFrame + 1) << rate;
    }
}

TEST_F(ModulationTest, NonFiniteStateRestartsFromZero) {
    AudioRouteSettings s = route(1);
    s.envelope = true;
    s.spring = true;
    s.autoLevel = true;
    state().envelopeValue = kNaN;
    state().springPosition = std::numeric_limits<double>::infinity();
    state().springVelocity = kNaN;
    state().autoLevelPeak = kNaN;
    run(s, 4);
    for (double field : {state().envelopeValue, state().springPosition, state().springVelocity,
                         state().autoLevelPeak, state().autoLevelFloor})
        EXPECT_TRUE(std::isfinite(field));
    EXPECT_TRUE(std::isfinite(record.routeValues[0]));
    run(s, 5);
    EXPECT_TRUE(std::isfinite(values["gain"].asDouble()));
}

TEST_F(ModulationTest, RoutesBeyondSixteenApplyWithoutStateOrRecord) {
    inputs.slotCount = 18;
    std::vector<std::optional<AudioRouteSettings>> routes(18);
    AudioRouteSettings last = route(1, kOperatorAdd);
    last.envelope = true;  // ignored: no state beyond route 16
    last.attack = 5;
    routes[17] = last;
    inputs.routes = routes;
    inputs.renderTime = 4;
    runAudioModulation(analysis, inputs, values, history, record);
    EXPECT_DOUBLE_EQ(values["gain"].asDouble(), 2.5);
    EXPECT_EQ(record.activeRouteCount, 0);
    EXPECT_EQ(record.routeCount, 18);
}

TEST_F(ModulationTest, MonitorRecordOfTheSmallAnalysis) {
    inputs.slotCount = 2;
    inputs.selectedRoute = 1;
    inputs.selectedRouteStem = 1;    // drums
    inputs.selectedRouteSource = 3;  // channel 2
    inputs.showMonitor = true;
    const KeyList tap({12.0});
    inputs.tapTracks[1] = &tap;
    inputs.tapLatency = 0;
    AudioRouteSettings second = route(3);
    second.stem = 1;
    inputs.routes = {std::nullopt, second};
    inputs.renderTime = 12;                     // 1.5 s: on the third beat, on the tap's keyframe
    std::memset(&record, 0x5A, sizeof record);  // every field is written or cleared
    runAudioModulation(analysis, inputs, values, history, record);

    EXPECT_EQ(record.stemCount, 3);
    EXPECT_FLOAT_EQ(record.stemLevels[0], 0.25f);
    EXPECT_FLOAT_EQ(record.stemLevels[1], 0.5f);
    EXPECT_FLOAT_EQ(record.stemLevels[2], 0.75f);
    EXPECT_EQ(record.stemLevels[3], 0.0f);
    EXPECT_EQ(record.stemColorIndex[0], 0);
    EXPECT_EQ(record.stemColorIndex[1], 1);
    EXPECT_EQ(record.stemColorIndex[2], 2);
    EXPECT_STREQ(record.stemLabels[0], "MIX");
    EXPECT_STREQ(record.stemLabels[1], "DRUMS");
    EXPECT_STREQ(record.stemLabels[2], "K_BAS");
    EXPECT_STREQ(record.stemLabels[3], "");
    EXPECT_EQ(record.selectedStem, 1);
    EXPECT_EQ(record.selectedSource, 2);
    EXPECT_EQ(record.selectedRoute, 1);
    EXPECT_STREQ(record.selectedStemLabel, "DRUMS");
    EXPECT_EQ(record.channelCount, 24);
    const float expected[24] = {0.0f, 0.5f, 0.25f, 0, 0,    0, 0, 0, 0, 0,
                                0,    1.0f, 0,     0, 1.0f, 0, 0, 0, 0, 0,  // Pulse, Beat 3
                                0,    1.0f, 0,     0};                      // Tap F2
    for (int c = 0; c < 24; ++c) EXPECT_FLOAT_EQ(record.channelValues[c], expected[c]) << "channel " << c;
    EXPECT_EQ(record.routeChannels[0], -1);
    EXPECT_EQ(record.routeStems[0], -1);
    EXPECT_EQ(record.routeChannels[1], 2);
    EXPECT_EQ(record.routeStems[1], 1);
    EXPECT_FLOAT_EQ(record.routeValues[1], 0.25f);
    for (int r = 2; r < 16; ++r) EXPECT_EQ(record.routeChannels[r], -1);
    EXPECT_EQ(record.activeRouteCount, 2);
    EXPECT_EQ(record.routeCount, 2);
    EXPECT_EQ(record.showMonitor, 1);
    EXPECT_EQ(record.showDimmedEffect, 0);
    // The orchestration's fields are left cleared.
    EXPECT_EQ(record.toolRunning, 0);
    EXPECT_EQ(record.progressDone, 0);
    EXPECT_EQ(record.progressTotal, 0);
    EXPECT_EQ(record.extractingStems, 0);
}

TEST_F(ModulationTest, SelectedRouteFallsBackToTheFirstStemAndNoSource) {
    struct Case {
        int32_t route;
        int32_t stem;
        int32_t source;
        int32_t selectedStem;
        int32_t selectedSource;
    };
    const std::vector<Case> cases = {
        {0, 2, 1, 2, 0},    //
        {0, 3, 1, 0, 0},    // stem option out of range
        {0, -1, 0, 0, -1},  // source None
        {1, 2, 5, 0, -1},   // no such route
        {-1, 2, 5, 0, -1},  //
    };
    for (const Case& c : cases) {
        inputs.selectedRoute = c.route;
        inputs.selectedRouteStem = c.stem;
        inputs.selectedRouteSource = c.source;
        run(route(0), 4);
        EXPECT_EQ(record.selectedStem, c.selectedStem) << c.route << "/" << c.stem;
        EXPECT_EQ(record.selectedSource, c.selectedSource) << c.route << "/" << c.source;
        EXPECT_EQ(record.selectedRoute, c.route);
    }
    inputs.selectedRoute = 0;
    inputs.selectedRouteStem = 2;
    run(route(0), 4);
    EXPECT_STREQ(record.selectedStemLabel, "BASS");  // without the prefix
}

TEST_F(ModulationTest, StemLevelsFollowRmsEnergyByName) {
    // "rms_energy" listed first: the levels read channel 0.
    analysis = loaded(smallDocument(R"(["rms_energy", "x", "y"])"));
    run(route(0), 4);
    EXPECT_FLOAT_EQ(record.stemLevels[0], 0.5f);  // the mix's ramp at frame 4
    EXPECT_FLOAT_EQ(record.channelValues[0], 0.5f);
    // Without such a channel: channel 1.
    analysis = loaded(smallDocument(R"(["a", "b", "c"])"));
    run(route(0), 4);
    EXPECT_FLOAT_EQ(record.stemLevels[0], 0.25f);
    EXPECT_FLOAT_EQ(record.stemLevels[2], 0.75f);
}

TEST_F(ModulationTest, AtMostSixteenStemsAreShown) {
    std::vector<std::string> stems = {"mix"};
    for (int i = 1; i < 20; ++i) stems.push_back("stem" + std::to_string(i));
    analysis = loaded(smallDocument(R"(["onset_strength", "rms_energy", "beat_confidence"])", stems));
    run(route(0), 4);
    EXPECT_EQ(record.stemCount, 16);
    EXPECT_STREQ(record.stemLabels[15], "STEM1");
    EXPECT_FLOAT_EQ(record.stemLevels[15], 4.0f);
}

TEST_F(ModulationTest, NothingHappensWithoutALoadedAnalysis) {
    const AudioDataCache empty;
    inputs.routes = {route(1)};
    std::memset(&record, 0x5A, sizeof record);
    runAudioModulation(empty, inputs, values, history, record);
    EXPECT_EQ(values["gain"].asDouble(), 2.0);
    EXPECT_EQ(record.stemCount, 0x5A5A5A5A);
}

}  // namespace
