// The instance's audio modulation on the render's value map, the stem menus
// and the tap markers, with the routing parameters as a host holds them.

#include <cuda_runtime.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FakeAudioTool.h"
#include "GenericEffectTestAccess.h"
#include "InstanceTestSupport.h"
#include "audio/AudioDataCache.h"
#include "cuda/final_processing.h"
#include "ofxhost/HostImage.h"
#include "ofxhost/ImageIO.h"

namespace instancetest {
namespace {

constexpr const char* kInputs = R"(<source name="Source"/>)";
constexpr const char* kParameters = R"(<parameter name="gain" type="double" default="2"/>)"
                                    R"(<parameter name="size" type="int" default="3"/>)";
constexpr const char* kTwoSlots =
    R"(<audio_reactive slots="2"><target name="gain"/><target name="size"/></audio_reactive>)";

// An analysis at 8 frames per second: stems mix, drums and bass of 32 frames;
// channel 0 ramps 0.125 per frame in the mix (0 elsewhere), channel 1
// ("rms_energy") reads 0.25, 0.5 and 0.75 by stem. Beats at 0.5 s steps.
std::shared_ptr<const AudioDataCache> smallAnalysis(const std::vector<std::string>& stems = {"mix", "drums",
                                                                                             "bass"}) {
    std::string frames;
    std::string names;
    for (size_t s = 0; s < stems.size(); ++s) {
        std::string array;
        for (int i = 0; i < 32; ++i)
            array += (i ? ",[" : "[") + std::to_string(s == 0 ? i * 0.125 : 0.0) + "," +
                     std::to_string(0.25 * double(s + 1)) + "]";
        frames += (s ? ",\"" : "\"") + stems[s] + "\": [" + array + "]";
        names += (s ? ",\"" : "\"") + stems[s] + "\"";
    }
    auto cache = std::make_shared<AudioDataCache>();
    EXPECT_TRUE(cache->loadFromDocumentText(
        R"({"format": "korvane_vfx_audio_analysis", "timing": {"analysis_rate": 8},)"
        R"( "channel_order": ["onset_strength", "rms_energy"], "stems": [)" +
        names + R"(], "frames": {)" + frames + R"(}, "beat_times": [0.5, 1.0, 1.5, 2.0]})"))
        << cache->lastError;
    return cache;
}

// The 18 parameters of each slot, the global switches and the tap tracks, as
// the audio parameter set defines them; `without` names keys left out.
std::vector<HostParam> audioHostParams(int slots, const std::vector<std::string>& without = {}) {
    std::vector<HostParam> all = {
        {kOfxParamTypeBoolean, "audio_show_monitor"},
        {kOfxParamTypeBoolean, "audio_show_dimmed_effect"},
        {kOfxParamTypeBoolean, "audio_mute_all"},
        {kOfxParamTypeInteger, "audio_timeline_offset"},
        {kOfxParamTypeInteger, "audio_pulses_per_measure"},
        {kOfxParamTypeInteger, "audio_beat_offset"},
        {kOfxParamTypeDouble, "audio_tap_latency"},
    };
    for (int t = 1; t <= 4; ++t) all.push_back({kOfxParamTypeDouble, "audio_tap_track_" + std::to_string(t)});
    const std::vector<HostParam> perSlot = {
        {kOfxParamTypeChoice, "audio_stem"},       {kOfxParamTypeChoice, "audio_source"},
        {kOfxParamTypeChoice, "audio_target"},     {kOfxParamTypeChoice, "audio_operator"},
        {kOfxParamTypeDouble, "audio_amplitude"},  {kOfxParamTypeDouble, "audio_offset"},
        {kOfxParamTypeDouble, "audio_delay"},      {kOfxParamTypeDouble, "audio_threshold"},
        {kOfxParamTypeDouble, "audio_smoothing"},  {kOfxParamTypeBoolean, "audio_mute"},
        {kOfxParamTypeBoolean, "audio_autolevel"}, {kOfxParamTypeDouble, "audio_autolevel_window"},
        {kOfxParamTypeBoolean, "audio_envelope"},  {kOfxParamTypeDouble, "audio_attack"},
        {kOfxParamTypeDouble, "audio_decay"},      {kOfxParamTypeBoolean, "audio_spring_enable"},
        {kOfxParamTypeDouble, "audio_spring"},     {kOfxParamTypeDouble, "audio_damping"},
    };
    for (int slot = 1; slot <= slots; ++slot)
        for (const HostParam& param : perSlot)
            all.push_back({param.type, param.name + "_" + std::to_string(slot)});
    std::vector<HostParam> kept;
    for (const HostParam& param : all)
        if (std::find(without.begin(), without.end(), param.name) == without.end()) kept.push_back(param);
    kept.push_back({kOfxParamTypeDouble, "gain"});
    kept.push_back({kOfxParamTypeInteger, "size"});
    return kept;
}

class AudioModulationTest : public InstanceTest {
  protected:
    GenericEffect& createAudioEffect(const std::vector<std::string>& without = {}) {
        GenericEffect& made =
            createEffect(definitionText(kInputs, kParameters, kTwoSlots), kOfxImageEffectContextFilter,
                         {"Source", "Output"}, audioHostParams(2, without));
        instance->node().properties().setDouble(kOfxImageEffectPropFrameRate, 8.0);
        return made;
    }

    // A slot read as channel `source` - 1, replacing the target with the
    // value itself (range 0 to 1).
    void route(int slot, int source, int target = 0) {
        const std::string n = "_" + std::to_string(slot);
        hostParam("audio_source" + n).setValue({double(source)});
        hostParam("audio_target" + n).setValue({double(target)});
        hostParam("audio_operator" + n).setValue({2.0});
        hostParam("audio_amplitude" + n).setValue({1.0});
    }

    std::map<std::string, ParameterValue> modulated(double time) {
        std::map<std::string, ParameterValue> values = {{"gain", ParameterValue(2.0)},
                                                        {"size", ParameterValue(3)}};
        effect->applyAudioModulation(values, time);
        return values;
    }

    std::vector<std::string> options(const std::string& key) {
        OFX::ChoiceParam* choice = effect->fetchChoiceParam(key);
        std::vector<std::string> texts;
        for (int i = 0; i < choice->getNOptions(); ++i) {
            std::string text;
            choice->getOption(i, text);
            texts.push_back(text);
        }
        return texts;
    }
};

TEST_F(AudioModulationTest, RoutesTheAnalysisOntoTheRenderValuesAndFillsTheMonitor) {
    GenericEffect& effect = createAudioEffect();
    route(1, 1);      // onset_strength of the mix onto "gain"
    route(2, 12, 1);  // Pulse onto "size", added to it
    hostParam("audio_operator_2").setValue({0.0});
    hostParam("audio_show_monitor").setValue({1.0});
    hostParam("gain").setValue({9.0});  // the host's value is never read or changed here
    effect.setAudioCache(smallAnalysis(), "/music/set.wav");

    const auto values = modulated(8);  // 1 s: frame 8, on the second beat
    EXPECT_DOUBLE_EQ(values.at("gain").asDouble(), 1.0);
    EXPECT_EQ(values.at("size").type, ParameterValue::DOUBLE);
    EXPECT_DOUBLE_EQ(values.at("size").asDouble(), 4.0);
    EXPECT_EQ(hostParam("gain").value(8)[0], 9.0);

    const AudioVisualizerData record = effect.getVisualizerData();
    EXPECT_EQ(record.stemCount, 3);
    EXPECT_FLOAT_EQ(record.stemLevels[2], 0.75f);
    EXPECT_STREQ(record.stemLabels[1], "DRUMS");
    EXPECT_EQ(record.routeCount, 2);
    EXPECT_EQ(record.activeRouteCount, 2);
    EXPECT_EQ(record.routeChannels[0], 0);
    EXPECT_EQ(record.routeChannels[1], 11);
    EXPECT_EQ(record.selectedRoute, 0);
    EXPECT_EQ(record.selectedSource, 0);
    EXPECT_STREQ(record.selectedStemLabel, "MIX");
    EXPECT_FLOAT_EQ(record.channelValues[0], 1.0f);
    EXPECT_FLOAT_EQ(record.channelValues[11], 1.0f);
    EXPECT_EQ(record.showMonitor, 1);
    EXPECT_EQ(record.showDimmedEffect, 0);

    // The selected route follows the monitor's selection.
    effect.setVizSelectedRoute(1);
    modulated(8);
    EXPECT_EQ(effect.getVisualizerData().selectedSource, 11);
    EXPECT_EQ(effect.getVisualizerData().selectedRoute, 1);
}

TEST_F(AudioModulationTest, TimelineOffsetAndMeterOfTheHost) {
    GenericEffect& effect = createAudioEffect();
    effect.setAudioCache(smallAnalysis(), "/music/set.wav");
    instance->setTimeLineBounds(100, 200);
    instance->node().properties().setDouble(kOfxImageEffectPropFrameRate, 25.0);
    hostParam("audio_timeline_offset").setValue({20.0});
    route(1, 12);  // Pulse
    // (130 - 100 + 20) / 25 = 2 s: the fourth beat.
    EXPECT_DOUBLE_EQ(modulated(130).at("gain").asDouble(), 1.0);

    // Pulses per measure and beat offset are read at the render time:
    // keyed so that at frame 130 the fourth beat is a downbeat.
    route(1, 13);  // Downbeat
    hostParam("audio_pulses_per_measure").setValueAtTime(0, {4.0});
    hostParam("audio_pulses_per_measure").setValueAtTime(130, {3.0});
    EXPECT_DOUBLE_EQ(modulated(130).at("gain").asDouble(), 1.0);
    hostParam("audio_beat_offset").setValueAtTime(0, {0.0});
    hostParam("audio_beat_offset").setValueAtTime(130, {1.0});
    EXPECT_DOUBLE_EQ(modulated(130).at("gain").asDouble(), 0.0);
}

TEST_F(AudioModulationTest, TapTracksKeyframedAndReadBack) {
    GenericEffect& effect = createAudioEffect();
    effect.setAudioCache(smallAnalysis(), "/music/set.wav");
    instance->node().properties().setDouble(kOfxImageEffectPropFrameRate, 24.0);
    hostParam("audio_tap_track_2").setValueAtTime(100, {1.0});
    hostParam("audio_tap_track_2").setValueAtTime(200, {1.0});
    hostParam("audio_tap_latency").setValue({0.25});
    route(1, 22);  // Tap F2
    struct Case {
        double time;
        double expected;
    };
    const std::vector<Case> cases = {
        {93.0, 0.0},                            // before the first tap's pulse
        {94.0, 1.0},                            // 0.25 s x 24 frames before the keyframe
        {95.2, std::exp(-(1.2 / 24) / 0.1)},    //
        {194.0, 1.0},                           // the second keyframe
        {250.0, std::exp(-(56.0 / 24) / 0.1)},  //
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(modulated(c.time).at("gain").asDouble(), c.expected, 1e-6) << c.time;
        EXPECT_NEAR(effect.getVisualizerData().channelValues[21], c.expected, 1e-6) << c.time;
    }

    // A live press on the keyframe decays slower for 500 ms.
    effect.recordTapLivePress(1, 100.1);
    EXPECT_NEAR(modulated(95.2).at("gain").asDouble(), std::exp(-(1.2 / 24) / 0.3), 1e-6);
    const GenericEffect::TapLiveMarker marker = effect.getTapLiveMarker(1);
    EXPECT_EQ(marker.pressTime, 100.1);
    EXPECT_EQ(effect.getTapLiveMarker(4).pressTime, -1e18);
    EXPECT_EQ(effect.getTapLiveMarker(-1).pressTime, -1e18);
    EXPECT_EQ(effect.getTapLiveMarker(0).pressTime, -1e18);
}

TEST_F(AudioModulationTest, MissingParametersLeaveDefaultsOrSkipTheSlot) {
    // No latency, meter or offset parameters; slot 1 without its damping.
    GenericEffect& effect =
        createAudioEffect({"audio_tap_latency", "audio_pulses_per_measure", "audio_beat_offset",
                           "audio_timeline_offset", "audio_damping_1"});
    effect.setAudioCache(smallAnalysis(), "/music/set.wav");
    instance->node().properties().setDouble(kOfxImageEffectPropFrameRate, 24.0);
    hostParam("audio_tap_track_1").setValueAtTime(100, {1.0});
    route(1, 1);
    route(2, 21);  // Tap F1 with the default latency of 0.25 s
    newLog();
    const auto values = modulated(94);
    const std::string log = newLog();
    EXPECT_TRUE(contains(log, "[ERROR] Audio slot 1: failed to fetch params: kOfxStatErrUnknown\n")) << log;
    EXPECT_EQ(values.at("gain").asDouble(), 1.0);  // slot 2 ran
    EXPECT_EQ(effect.getVisualizerData().routeChannels[0], -1);
    EXPECT_EQ(effect.getVisualizerData().routeChannels[1], 20);

    // A slot whose source is None reads nothing more: no line.
    hostParam("audio_source_1").setValue({0.0});
    modulated(94);
    EXPECT_FALSE(contains(newLog(), "Audio slot 1"));
}

TEST_F(AudioModulationTest, NothingWithoutALoadedAnalysis) {
    GenericEffect& effect = createAudioEffect();
    route(1, 1);
    EXPECT_DOUBLE_EQ(modulated(8).at("gain").asDouble(), 2.0);
    EXPECT_EQ(effect.getVisualizerData().routeCount, 0);

    auto unloaded = std::make_shared<AudioDataCache>();
    effect.setAudioCache(unloaded, "/music/set.wav");
    EXPECT_DOUBLE_EQ(modulated(8).at("gain").asDouble(), 2.0);
    EXPECT_EQ(effect.getVisualizerData().routeCount, 0);

    // The render's own copy of the record is left as it was.
    std::map<std::string, ParameterValue> values = {{"gain", ParameterValue(2.0)}};
    AudioVisualizerData record{};
    record.routeCount = 7;
    EXPECT_FALSE(effect.applyAudioModulation(values, 8, record));
    EXPECT_EQ(record.routeCount, 7);
    // Once an analysis is loaded it is filled, and the instance's record is not touched.
    effect.setAudioCache(smallAnalysis(), "/music/set.wav");
    EXPECT_TRUE(effect.applyAudioModulation(values, 8, record));
    EXPECT_EQ(record.routeCount, 2);
    EXPECT_DOUBLE_EQ(values.at("gain").asDouble(), 1.0);
    EXPECT_EQ(effect.getVisualizerData().routeCount, 0);
}

TEST_F(AudioModulationTest, StemMenusFollowTheLoadedAnalysis) {
    GenericEffect& effect = createAudioEffect();
    // Placeholders while no analysis is loaded; a value beyond them goes to 0.
    hostParam("audio_stem_1").setValue({3.0});
    hostParam("audio_stem_2").setValue({20.0});
    effect.applyDefaultStemPlaceholders();
    std::vector<std::string> placeholders = {"Mix"};
    for (int i = 1; i <= 15; ++i) placeholders.push_back("Stem " + std::to_string(i));
    EXPECT_EQ(options("audio_stem_1"), placeholders);
    EXPECT_EQ(options("audio_stem_2"), placeholders);
    EXPECT_EQ(hostParam("audio_stem_1").value(0)[0], 3.0);
    EXPECT_EQ(hostParam("audio_stem_2").value(0)[0], 0.0);
    EXPECT_TRUE(contains(newLog(), "[INFO] Applied default stem placeholders (16 slots)\n"));

    // Nothing to rebuild from before a load.
    effect.rebuildStemDropdowns();
    EXPECT_EQ(options("audio_stem_1"), placeholders);

    // Without earlier names the index stays when valid.
    effect.setAudioCache(smallAnalysis({"mix", "bass", "drums"}), "/music/a.wav");
    hostParam("audio_stem_1").setValue({2.0});
    hostParam("audio_stem_2").setValue({7.0});
    effect.rebuildStemDropdowns();
    EXPECT_EQ(options("audio_stem_1"), (std::vector<std::string>{"mix", "bass", "drums"}));
    EXPECT_EQ(hostParam("audio_stem_1").value(0)[0], 2.0);
    EXPECT_EQ(hostParam("audio_stem_2").value(0)[0], 0.0);
    EXPECT_EQ(effect.getStemNames(), (std::vector<std::string>{"mix", "bass", "drums"}));
    EXPECT_TRUE(contains(newLog(), "[INFO] Rebuilt stem dropdowns: 3 stems\n"));

    // A new analysis: "drums" stays selected at its new index; a name the new
    // analysis lacks selects option 0.
    hostParam("audio_stem_2").setValue({1.0});  // "bass"
    effect.setAudioCache(smallAnalysis({"mix", "drums", "vocals"}), "/music/b.wav");
    effect.rebuildStemDropdowns();
    EXPECT_EQ(options("audio_stem_2"), (std::vector<std::string>{"mix", "drums", "vocals"}));
    EXPECT_EQ(hostParam("audio_stem_1").value(0)[0], 1.0);
    EXPECT_EQ(hostParam("audio_stem_2").value(0)[0], 0.0);
}

TEST_F(AudioModulationTest, StemRebuildSkipsASlotWithoutItsChoice) {
    GenericEffect& effect = createAudioEffect({"audio_stem_1"});
    effect.setAudioCache(smallAnalysis(), "/music/a.wav");
    effect.rebuildStemDropdowns();
    EXPECT_EQ(options("audio_stem_2"), (std::vector<std::string>{"mix", "drums", "bass"}));
    EXPECT_TRUE(contains(newLog(), "[INFO] Rebuilt stem dropdowns: 3 stems\n"));
}

// The stem menus as the parameter-change dispatch and the render keep them.
TEST_F(AudioModulationTest, PendingStemRebuildRunsAtTheNextChangeOfAnyKey) {
    GenericEffect& effect = createAudioEffect();
    std::atomic<bool>& pending = GenericEffectTestAccess::stemDropdownsNeedRebuild(effect);
    pending = true;
    // Nothing is loaded yet: the request waits.
    ASSERT_EQ(instance->userSetValue("gain", {1.0}), kOfxStatOK);
    EXPECT_TRUE(pending.load());
    EXPECT_TRUE(options("audio_stem_1").empty());

    effect.setAudioCache(smallAnalysis(), "/music/set.wav");
    newLog();
    ASSERT_EQ(instance->userSetValue("gain", {1.5}), kOfxStatOK);
    EXPECT_FALSE(pending.load());
    EXPECT_EQ(options("audio_stem_1"), (std::vector<std::string>{"mix", "drums", "bass"}));
    EXPECT_EQ(options("audio_stem_2"), (std::vector<std::string>{"mix", "drums", "bass"}));
    ASSERT_EQ(instance->userSetValue("gain", {2.5}), kOfxStatOK);
    const std::string log = newLog();
    EXPECT_EQ(countOf(log, "[INFO] Rebuilt stem dropdowns: 3 stems\n"), 1) << log;
}

// Hosts that keep the menus they were given at describe (presetPrePop) get
// neither the refresh nor the render's check; Resolve gets both.
TEST_F(AudioModulationTest, RefreshPresetsRefillsTheStemMenus) {
    startHost("DaVinciResolve");
    GenericEffect& effect = createEffect(definitionText(kInputs, kParameters, kTwoSlots),
                                         kOfxImageEffectContextFilter, {"Source", "Output"}, [] {
                                             std::vector<HostParam> params = audioHostParams(2);
                                             params.push_back({kOfxParamTypePushButton, "refresh_presets"});
                                             return params;
                                         }());
    ASSERT_EQ(instance->press("refresh_presets"), kOfxStatOK);
    EXPECT_EQ(options("audio_stem_2").size(), 16u);
    EXPECT_EQ(options("audio_stem_2")[15], "Stem 15");

    effect.setAudioCache(smallAnalysis(), "/music/set.wav");
    ASSERT_EQ(instance->press("refresh_presets"), kOfxStatOK);
    EXPECT_EQ(options("audio_stem_2"), (std::vector<std::string>{"mix", "drums", "bass"}));
}

TEST_F(AudioModulationTest, RenderRefillsAStemMenuTheHostLeftEmpty) {
    startHost("DaVinciResolve");
    GenericEffect& effect = createAudioEffect();
    instance->setOutputSize(2, 2);
    instance->setInput("Source", std::make_shared<ofxhost::HostImage>(2, 2));
    newLog();
    // The hand-built descriptor gives the stem menus no options: the render fills them.
    ASSERT_EQ(instance->render(0.0), kOfxStatOK);
    std::string log = newLog();
    EXPECT_TRUE(contains(log, "[DEBUG] stem probe: slot1.nOpts=0 anyEmpty=1 audioLoaded=0\n")) << log;
    EXPECT_EQ(options("audio_stem_1").size(), 16u);
    EXPECT_EQ(options("audio_stem_2").size(), 16u);

    // Filled menus are left alone.
    ASSERT_EQ(instance->render(1.0), kOfxStatOK);
    log = newLog();
    EXPECT_TRUE(contains(log, "[DEBUG] stem probe: slot1.nOpts=16 anyEmpty=0 audioLoaded=0\n")) << log;
    EXPECT_FALSE(contains(log, "placeholders")) << log;

    // With an analysis loaded, an emptied menu gets its stems.
    effect.setAudioCache(smallAnalysis(), "/music/set.wav");
    effect.fetchChoiceParam("audio_stem_2")->resetOptions();
    ASSERT_EQ(instance->render(2.0), kOfxStatOK);
    log = newLog();
    EXPECT_TRUE(contains(log, "[DEBUG] stem probe: slot1.nOpts=16 anyEmpty=1 audioLoaded=1\n")) << log;
    EXPECT_EQ(options("audio_stem_1"), (std::vector<std::string>{"mix", "drums", "bass"}));
}

// The audio step of a render: the analysis it loads and the monitor record
// it publishes.
class RenderAudioTest : public AudioModulationTest {
  protected:
    GenericEffect& createRenderable() {
        GenericEffect& made = createEffect(definitionText(kInputs, kParameters, kTwoSlots),
                                           kOfxImageEffectContextFilter, {"Source", "Output"}, [] {
                                               std::vector<HostParam> params = audioHostParams(2);
                                               params.push_back({kOfxParamTypeString, "audio_file"});
                                               params.push_back({kOfxParamTypeString, "audio_status"});
                                               return params;
                                           }());
        instance->setOutputSize(2, 2);
        instance->setInput("Source", std::make_shared<ofxhost::HostImage>(2, 2));
        return made;
    }

    std::string status() { return hostParam("audio_status").text(0); }

    TempFolder files;
};

TEST_F(RenderAudioTest, ChosenAnalysisIsLoadedAndModulates) {
    GenericEffect& effect = createRenderable();
    const std::string path = files.file("analysis.json");
    writeFile(path, R"({"format": "korvane_vfx_audio_analysis", "stems": ["mix", "drums"],)"
                    R"( "frames": {"mix": [[1, 0.5]], "drums": [[0, 0.25]]}})");
    hostParam("audio_file").setText(path + " \n");  // trailing blanks and line ends are cut
    hostParam("audio_show_monitor").setValue({1.0});
    route(1, 2);
    ASSERT_EQ(instance->render(0.0), kOfxStatOK);
    ASSERT_TRUE(effect.getAudioCache());
    EXPECT_EQ(effect.getLoadedAudioPath(), path);
    EXPECT_EQ(options("audio_stem_1"), (std::vector<std::string>{"mix", "drums"}));
    const AudioVisualizerData record = effect.getVisualizerData();
    EXPECT_EQ(record.stemCount, 2);
    EXPECT_EQ(record.routeChannels[0], 1);
    EXPECT_FLOAT_EQ(record.routeValues[0], 0.5f);
    EXPECT_EQ(record.showMonitor, 1);
    EXPECT_EQ(record.toolRunning, 0);
}

TEST_F(RenderAudioTest, UnreadableOrMissingFilesReportTheirStatus) {
    GenericEffect& effect = createRenderable();
    const std::string broken = files.file("broken.json");
    writeFile(broken, R"({"format": "other"})");
    hostParam("audio_file").setText(broken);
    newLog();
    ASSERT_EQ(instance->render(0.0), kOfxStatOK);
    EXPECT_FALSE(effect.getAudioCache());
    EXPECT_EQ(effect.getLoadedAudioPath(), broken);  // not tried again at every render
    EXPECT_EQ(status(), "Audio analysis unreadable: Invalid format: expected korvane_vfx_audio_analysis");
    EXPECT_TRUE(
        contains(newLog(),
                 "[ERROR] Failed to load audio data: Invalid format: expected korvane_vfx_audio_analysis\n"));

    const std::string missing = files.file("missing.wav");
    hostParam("audio_file").setText(missing);
    ASSERT_EQ(instance->render(1.0), kOfxStatOK);
    EXPECT_EQ(status(), "Audio file not found: " + missing);
    EXPECT_EQ(effect.getLoadedAudioPath(), "");  // looked for again at the next render

    // The broken analysis chosen again is read again, and says so.
    hostParam("audio_file").setText(broken);
    ASSERT_EQ(instance->render(2.0), kOfxStatOK);
    EXPECT_EQ(status(), "Audio analysis unreadable: Invalid format: expected korvane_vfx_audio_analysis");
}

// A status line that a failure left (saved with a project that is reopened
// once the file is back) gives way to the loaded analysis's at every load:
// an analysis chosen directly or found beside the chosen audio file, loaded
// when the user chooses it or by a later render.
TEST_F(RenderAudioTest, EveryLoadOfAnAnalysisReplacesAFailureStatus) {
    const std::string direct = files.file("direct.json");
    writeFile(direct, R"({"format": "korvane_vfx_audio_analysis", "timing": {"analysis_rate": 4},)"
                      R"( "frames": [[1], [1]]})");
    const std::string song = files.file("song.wav");
    writeFile(song, "RIFF");
    writeFile(files.file("song.korvane_audio"),
              R"({"format": "korvane_vfx_audio_analysis", "timing": {"analysis_rate": 2},)"
              R"( "stems": ["mix", "drums"], "frames": {"mix": [[1], [1], [1]], "drums": [[0], [0], [0]]}})");
    const std::string failures[] = {
        "Audio analysis unreadable: Invalid format: expected korvane_vfx_audio_analysis",
        "Audio file not found: " + song,
        "Analysis failed \xE2\x80\x94 check log",
    };
    const struct {
        std::string chosen;
        std::string loaded;
    } choices[] = {{direct, "Loaded: 11 channels, 0.5s"}, {song, "Loaded: 2 stems x 11 channels, 1.5s"}};
    for (const std::string& failure : failures) {
        for (const auto& file : choices) {
            for (const bool byUser : {true, false}) {
                SCOPED_TRACE(failure + ", then " + file.chosen +
                             (byUser ? " chosen by the user" : " found by a render"));
                GenericEffect& effect = createRenderable();
                hostParam("audio_status").setText(failure);
                if (byUser)
                    ASSERT_EQ(instance->userSetText("audio_file", file.chosen), kOfxStatOK);
                else
                    hostParam("audio_file").setText(file.chosen);
                ASSERT_EQ(instance->render(0.0), kOfxStatOK);
                EXPECT_TRUE(effect.getAudioCache());
                EXPECT_EQ(status(), file.loaded);
            }
        }
    }
}

// Whatever the chosen audio file or its companion analysis names, choosing it
// and rendering answer at once: the frame is written and the status line says
// why there is no audio. A companion that is not a regular file is an
// unreadable analysis; an audio file that is not one is not found; a companion
// that cannot be opened at all is made by the tool (absent here, so its launch
// fails at once). A hang is caught by the test runner's timeout.
TEST_F(RenderAudioTest, AnyKindOfChosenPathIsAnsweredAtOnce) {
    FakeAudioTool noTool;  // a HOME without the tool
    enum class Kind { RegularFile, NamedPipe, Folder, Device, DanglingLink, NoPermission };
    enum class Outcome { Loaded, ToolFailed, NotFound, Unreadable };
    const struct {
        Kind kind;
        const char* name;
        Outcome asAudioFile;  // with no analysis next to it
        Outcome asAnalysis;   // next to a regular audio file
    } kinds[] = {
        {Kind::RegularFile, "regular file", Outcome::ToolFailed, Outcome::Loaded},
        {Kind::NamedPipe, "named pipe without a writer", Outcome::NotFound, Outcome::Unreadable},
        {Kind::Folder, "folder", Outcome::NotFound, Outcome::Unreadable},
        {Kind::Device, "link to /dev/zero", Outcome::NotFound, Outcome::Unreadable},
        {Kind::DanglingLink, "dangling link", Outcome::NotFound, Outcome::ToolFailed},
        {Kind::NoPermission, "no permission", Outcome::NotFound, Outcome::ToolFailed},
    };
    const std::string analysis = R"({"format": "korvane_vfx_audio_analysis", "frames": [[1]]})";
    auto make = [&](Kind kind, const std::string& path) {
        switch (kind) {
            case Kind::RegularFile:
                writeFile(path, analysis);
                break;
            case Kind::NamedPipe:
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                break;
            case Kind::Folder:
                std::filesystem::create_directory(path);
                break;
            case Kind::Device:
                std::filesystem::create_symlink("/dev/zero", path);
                break;
            case Kind::DanglingLink:
                std::filesystem::create_symlink(path + ".nowhere", path);
                break;
            case Kind::NoPermission:
                writeFile(path, analysis);
                std::filesystem::permissions(path, std::filesystem::perms::none);
                break;
        }
    };
    int row = 0;
    for (const auto& k : kinds) {
        if (k.kind == Kind::NoPermission && geteuid() == 0) continue;  // root reads it anyway
        for (const bool asAnalysis : {false, true}) {
            for (const bool changedByUser : {true, false}) {
                SCOPED_TRACE(std::string(k.name) + (asAnalysis ? " as the analysis" : " as the audio file") +
                             (changedByUser ? ", chosen by the user" : ", found by the render"));
                const std::string folder = files.file(std::to_string(row++));
                std::filesystem::create_directory(folder);
                const std::string audioFile = folder + "/song.wav";
                const std::string analysisFile = folder + "/song.korvane_audio";
                if (asAnalysis) writeFile(audioFile, "RIFF");
                make(k.kind, asAnalysis ? analysisFile : audioFile);

                GenericEffect& effect = createRenderable();
                newLog();
                if (changedByUser)
                    ASSERT_EQ(instance->userSetText("audio_file", audioFile), kOfxStatOK);
                else
                    hostParam("audio_file").setText(audioFile);
                for (const double time : {0.0, 1.0}) {
                    ofxhost::HostImage frame;
                    ASSERT_EQ(instance->render(time, &frame), kOfxStatOK);
                    EXPECT_EQ(frame.width, 2);
                }
                const std::string log = newLog();
                const std::string unreadable =
                    "Failed to load sidecar: sidecar is not a regular file: " + analysisFile;
                const Outcome expected = asAnalysis ? k.asAnalysis : k.asAudioFile;
                EXPECT_EQ(effect.getAudioCache() != nullptr, expected == Outcome::Loaded);
                switch (expected) {
                    case Outcome::Loaded:
                        EXPECT_EQ(status(), "Loaded: 11 channels, 0.0s");
                        break;
                    case Outcome::ToolFailed:
                        EXPECT_EQ(status(), "Analysis failed \xE2\x80\x94 check log");
                        EXPECT_TRUE(contains(log, "[ERROR] AudioToolManager: korvane_audio not installed\n"))
                            << log;
                        break;
                    case Outcome::NotFound:
                        EXPECT_EQ(status(), "Audio file not found: " + audioFile);
                        break;
                    case Outcome::Unreadable:
                        EXPECT_EQ(status(), "Audio analysis unreadable: " + unreadable);
                        EXPECT_TRUE(contains(log, "[ERROR] Failed to load audio data: " + unreadable + "\n"))
                            << log;
                        break;
                }
            }
        }
    }
}

TEST_F(RenderAudioTest, WithoutAnalysisOnlyTheMonitorSwitchesFollow) {
    GenericEffect& effect = createRenderable();
    AudioVisualizerData earlier{};
    earlier.stemCount = 3;
    effect.setVisualizerData(earlier);
    hostParam("audio_show_monitor").setValue({1.0});
    hostParam("audio_show_dimmed_effect").setValue({1.0});
    ASSERT_EQ(instance->render(0.0), kOfxStatOK);
    const AudioVisualizerData record = effect.getVisualizerData();
    EXPECT_EQ(record.showMonitor, 1);
    EXPECT_EQ(record.showDimmedEffect, 1);
    EXPECT_EQ(record.stemCount, 3);  // kept from the last filling
}

TEST_F(RenderAudioTest, FinishedToolAnalysisIsPickedUp) {
    GenericEffect& effect = createRenderable();
    const std::string path = files.file("set.korvane_audio");
    writeFile(path,
              R"({"format": "korvane_vfx_audio_analysis", "timing": {"analysis_rate": 2},)"
              R"( "stems": ["mix", "drums"], "frames": {"mix": [[1], [1], [1]], "drums": [[0], [0], [0]]}})");
    hostParam("audio_file").setText("/music/set.wav\n");  // the job's file, as the user chose it
    effect.setPendingAnalysis(path, "/music/set.wav");
    GenericEffectTestAccess::analysisComplete(effect) = true;
    ASSERT_EQ(instance->render(0.0), kOfxStatOK);
    EXPECT_EQ(effect.getLoadedAudioPath(), "/music/set.wav");
    EXPECT_TRUE(GenericEffectTestAccess::stemDropdownsNeedRebuild(effect).load());
    EXPECT_FALSE(GenericEffectTestAccess::analysisComplete(effect).load());
    EXPECT_EQ(status(), "Loaded: 2 stems x 11 channels, 1.5s");
    std::string pendingPath, pendingSource;
    effect.getPendingAnalysis(pendingPath, pendingSource);
    EXPECT_EQ(pendingPath, "");
    EXPECT_EQ(pendingSource, "");

    // The job for other.wav, as its choice started it: the file in hand.
    GenericEffectTestAccess::analysisFailed(effect) = true;
    hostParam("audio_file").setText("/music/other.wav");
    effect.setAudioCache(nullptr, "/music/other.wav");
    effect.setPendingAnalysis("", "/music/other.wav");
    newLog();
    ASSERT_EQ(instance->render(1.0), kOfxStatOK);
    EXPECT_TRUE(contains(newLog(), "[ERROR] Async analysis failed for '/music/other.wav'\n"));
    EXPECT_EQ(status(), "Analysis failed \xE2\x80\x94 check log");
    EXPECT_FALSE(GenericEffectTestAccess::analysisFailed(effect).load());
}

// A job's outcome for a file that "audio_file" no longer names (the user chose
// another meanwhile) is dropped: what that choice loaded and its status stay.
TEST_F(RenderAudioTest, OutcomeOfAFileNoLongerChosenIsDropped) {
    GenericEffect& effect = createRenderable();
    const std::string path = files.file("set.korvane_audio");
    writeFile(path, R"({"format": "korvane_vfx_audio_analysis", "frames": [[1]]})");
    const std::string chosen = files.file("chosen.json");
    for (const bool failed : {false, true}) {
        SCOPED_TRACE(failed ? "failed" : "complete");
        hostParam("audio_file").setText(chosen);
        const std::shared_ptr<const AudioDataCache> analysis = smallAnalysis();
        effect.setAudioCache(analysis, chosen);
        hostParam("audio_status").setText("as the choice left it");
        effect.setPendingAnalysis(failed ? "" : path, "/music/set.wav");
        (failed ? GenericEffectTestAccess::analysisFailed(effect)
                : GenericEffectTestAccess::analysisComplete(effect)) = true;
        newLog();
        ASSERT_EQ(instance->render(0.0), kOfxStatOK);
        EXPECT_EQ(effect.getAudioCache(), analysis);
        EXPECT_EQ(effect.getLoadedAudioPath(), chosen);
        EXPECT_EQ(status(), "as the choice left it");
        EXPECT_TRUE(contains(
            newLog(),
            "[INFO] Async analysis for '/music/set.wav' dropped: the audio file is now '" + chosen + "'\n"));
        EXPECT_FALSE(GenericEffectTestAccess::analysisComplete(effect).load());
        EXPECT_FALSE(GenericEffectTestAccess::analysisFailed(effect).load());
        std::string pendingPath, pendingSource;
        effect.getPendingAnalysis(pendingPath, pendingSource);
        EXPECT_EQ(pendingPath, "");
        EXPECT_EQ(pendingSource, "");
    }
}

// Draws the monitor from a record over a grey picture with the
// final-processing kernel, as the render's final step does.
ofxhost::HostImage drawMonitor(const AudioVisualizerData& record, int width, int height) {
    ofxhost::HostImage picture(width, height);
    for (size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i] = i % 4 == 3 ? 1.0f : 0.5f;
    const cudaChannelFormatDesc desc = cudaCreateChannelDesc<float4>();
    cudaArray_t array = nullptr;
    EXPECT_EQ(cudaMallocArray(&array, &desc, width, height, cudaArraySurfaceLoadStore), cudaSuccess);
    const size_t rowBytes = size_t(width) * sizeof(float4);
    EXPECT_EQ(cudaMemcpy2DToArray(array, 0, 0, picture.pixels.data(), rowBytes, rowBytes, height,
                                  cudaMemcpyHostToDevice),
              cudaSuccess);
    cudaResourceDesc resource{};
    resource.resType = cudaResourceTypeArray;
    resource.res.array.array = array;
    cudaSurfaceObject_t surface = 0;
    EXPECT_EQ(cudaCreateSurfaceObject(&surface, &resource), cudaSuccess);
    SystemParameters params{};
    params.width = width;
    params.height = height;
    params.globalBlend = 1.0f;
    EXPECT_EQ(launchFinalProcessing(surface, 0, &params, &record, width, height), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaMemcpy2DFromArray(picture.pixels.data(), rowBytes, array, 0, 0, rowBytes, height,
                                    cudaMemcpyDeviceToHost),
              cudaSuccess);
    cudaDestroySurfaceObject(surface);
    cudaFreeArray(array);
    return picture;
}

// The 8-bit value a PNG stores for a component.
int quantised(float v) {
    return static_cast<int>(std::lround(std::isnan(v) ? 0.0f : std::min(1.0f, std::max(0.0f, v)) * 255.0f));
}

// The monitor of a modulated render against a golden PNG of data/ (compared
// after the PNG's 8-bit quantisation). VA_UPDATE_GOLDENS=1 rewrites it.
TEST_F(AudioModulationTest, MonitorOfAModulatedRenderMatchesItsGolden) {
    GenericEffect& effect = createAudioEffect();
    effect.setAudioCache(smallAnalysis({"mix", "drums", "KRVN_bass"}), "/music/set.wav");
    route(1, 2);  // rms_energy of stem drums
    hostParam("audio_stem_1").setValue({1.0});
    route(2, 12, 1);  // Pulse, muted
    hostParam("audio_mute_2").setValue({1.0});
    hostParam("audio_show_monitor").setValue({1.0});
    hostParam("audio_pulses_per_measure").setValue({4.0});
    modulated(12);  // 1.5 s: on the third beat (Beat 3)

    const ofxhost::HostImage got = drawMonitor(effect.getVisualizerData(), 640, 360);
    const std::string path = std::string(VA_TEST_DATA_DIR) + "/monitor_modulated_640x360.png";
    const char* update = std::getenv("VA_UPDATE_GOLDENS");
    if (update && std::string(update) == "1") {
        ofxhost::writeImage(path, got);
        return;
    }
    const ofxhost::HostImage golden = ofxhost::readImage(path);
    ASSERT_EQ(golden.width, got.width);
    ASSERT_EQ(golden.height, got.height);
    size_t mismatches = 0;
    for (size_t i = 0; i < got.pixels.size(); ++i)
        if (quantised(got.pixels[i]) != quantised(golden.pixels[i])) ++mismatches;
    EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace instancetest
