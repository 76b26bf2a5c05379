// The audio-reactive parameter set at describe in context: the full set when
// the audio tool is installed, the reduced one when it is not, in the legacy
// and the paged layout, and the routing slots' target defaults.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeAudioTool.h"
#include "PluginTestSupport.h"
#include "TestFiles.h"

namespace {

using plugintest::DefinitionScope;
using plugintest::DefinitionText;
using plugintest::HostedPlugin;
using plugintest::PresetFolders;

// The tests describe an audio-reactive definition on a simulated host and inspect the resulting
// parameters, first as whole golden summaries, then by count, default and property. What gets
// defined depends on whether the fake audio tool is installed, so it is set up ahead of the
// describe action, as are the preset folders and the definition scope. After describeIn the
// parameters are read from the host's node for the filter context.
std::string audioDefinition() {
    return readFile(std::string(VA_SOURCE_DIR) + "/tests/audio/data/audio_effect.xml");
}

TEST(AudioReactiveDescribeTest, GoldenWithAndWithoutTheTool) {
    const struct {
        const char* golden;
        const char* hostName;
        bool installed;
    } cases[] = {
        {"audio_resolve_tool_installed.txt", "DaVinciResolve", true},
        {"audio_resolve_tool_missing.txt", "DaVinciResolve", false},
        {"audio_flame_tool_installed.txt", "com.autodesk.flame", true},
        {"audio_flame_tool_missing.txt", "com.autodesk.flame", false},
    };
    // The fixtures are locals of the loop body, so each case builds its own tool, folders,
    // definition and plug-in, and the plug-in is destroyed before the definition it was described
    // from.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        FakeAudioTool tool;
        if (c.installed) tool.install();
        PresetFolders presets;
        DefinitionScope scope(audioDefinition());
        ASSERT_TRUE(scope.ok);
        HostedPlugin hosted(c.hostName);
        ASSERT_EQ(hosted.describeIn("filter"), kOfxStatOK);
        plugintest::expectGolden(c.golden, plugintest::contextSummary(hosted.contextNode("filter")));
    }
}

// Slot j drives target j - 1, or the last target; without any target the
// default stays on option 0. No slots: no audio parameter at all.
TEST(AudioReactiveDescribeTest, SlotsAndTargetDefaults) {
    FakeAudioTool tool;
    tool.install();
    const std::string parameters = R"(<parameter name="a" type="double" label="A" default="0"/>)"
                                   R"(<parameter name="b" type="double" label="B" default="0"/>)"
                                   R"(<parameter name="c" type="double" label="C" default="0"/>)";
    const struct {
        const char* section;
        std::vector<double> defaults;  // of audio_target_1, audio_target_2, ...
    } cases[] = {
        {R"(<audio_reactive slots="2"><target name="a"/><target name="b"/><target name="c"/></audio_reactive>)",
         {0, 1}},
        {R"(<audio_reactive slots="4"><target name="a"/><target name="b"/></audio_reactive>)", {0, 1, 1, 1}},
        {R"(<audio_reactive slots="2"></audio_reactive>)", {0, 0}},
        {R"(<audio_reactive slots="0"><target name="a"/></audio_reactive>)", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        PresetFolders presets;
        DefinitionText text;
        text.parameters = parameters;
        text.ui = R"(<group name="G" open="true"><parameter>a</parameter></group>)";
        text.extra = c.section;
        DefinitionScope scope(text.str());
        ASSERT_TRUE(scope.ok);
        HostedPlugin hosted("DaVinciResolve");
        ASSERT_EQ(hosted.describeIn("filter"), kOfxStatOK);
        ofxhost::ParamSet& params = hosted.contextNode("filter").params();
        // The length of the defaults list stands for the slot count: the empty list marks the case
        // with no slots, where even the top group must be absent although a target is declared.
        EXPECT_EQ(params.find("_grp_audio_reactive") != nullptr, !c.defaults.empty());
        // Counts every key that contains "audio" anywhere, group keys such as
        // "_grp_audio_reactive" included. Two slots give 18 + 22 * 2 = 62 and four give 106, so
        // adding or removing an audio parameter means adjusting these numbers.
        int audioCount = 0;
        for (ofxhost::Param* param : params.params())
            if (param->name().find("audio") != std::string::npos) ++audioCount;
        for (std::size_t j = 0; j < c.defaults.size(); ++j) {
            // Slot keys end in the slot number, "_1" for j = 0, and that suffix is how the loop
            // below picks out one slot's entries.
            const std::string n = "_" + std::to_string(j + 1);
            ofxhost::Param* target = params.find("audio_target" + n);
            ASSERT_NE(target, nullptr);
            EXPECT_EQ(target->properties().getDouble(kOfxParamPropDefault), c.defaults[j]) << j;
            int slotEntries = 0;
            for (ofxhost::Param* param : params.params()) {
                const std::string& name = param->name();
                // The length check comes first because the subtraction is unsigned and would wrap
                // for a shorter name. The tap tracks are numbered too: "audio_tap_track_1" also
                // ends in "_1" and would make slot 1 count 23, so its 16-character prefix is
                // excluded.
                if (name.size() > n.size() && name.compare(name.size() - n.size(), n.size(), n) == 0 &&
                    name.find("audio") != std::string::npos && name.compare(0, 16, "audio_tap_track_") != 0)
                    ++slotEntries;
            }
            EXPECT_EQ(slotEntries, 22) << n;
        }
        // Keys holding "audio": the top group and its 4 switches, the analysis
        // group and 6 of its 8 controls (not "stem_model", "extract_stems"),
        // the events group, 4 tap tracks and the latency: 18; then 22 per slot.
        EXPECT_EQ(audioCount, c.defaults.empty() ? 0 : 18 + 22 * static_cast<int>(c.defaults.size()));
    }
}

}  // namespace

namespace {

// What the summary golden leaves out: hints, display ranges and the string
// kinds, for a sample of the keys.
TEST(AudioReactiveDescribeTest, HintsDisplayRangesAndStringKinds) {
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "installed" : "missing");
        FakeAudioTool tool;
        if (installed) tool.install();
        PresetFolders presets;
        DefinitionScope scope(audioDefinition());
        HostedPlugin hosted("DaVinciResolve");
        ASSERT_EQ(hosted.describeIn("filter"), kOfxStatOK);
        ofxhost::ParamSet& params = hosted.contextNode("filter").params();
        // The status line is looked up in both rounds, so it has to be part of the reduced set as
        // well as the full one; only its hint differs.
        const ofxhost::PropertySet& status = params.find("audio_status")->properties();
        EXPECT_EQ(status.getString(kOfxParamPropStringMode), kOfxParamStringIsSingleLine);
        EXPECT_EQ(status.getString(kOfxParamPropHint), installed ? "Analysis status." : "");
        EXPECT_EQ(plugintest::propText(params.find("_grp_audio_reactive")->properties(), kOfxParamPropHint),
                  "Audio reactive routing.");
        // The remaining keys are checked for the full set only. The lookups below dereference the
        // result of find at once, so a key added to the sample must exist whenever the tool is
        // installed.
        if (!installed) continue;

        const ofxhost::PropertySet& file = params.find("audio_file")->properties();
        EXPECT_EQ(file.getString(kOfxParamPropStringMode), kOfxParamStringIsFilePath);
        // A value of 1 tells the host that the path must name an existing file, as for an input to
        // be read.
        EXPECT_EQ(file.getInt(kOfxParamPropStringFilePathExists), 1);
        const struct {
            const char* key;
            const char* displayRange;
        } cases[] = {
            {"audio_timeline_offset", "0..100000"},  {"audio_pulses_per_measure", "2..8"},
            {"audio_beat_offset", "-3..3"},          {"audio_tap_track_2", "0..1"},
            {"audio_tap_latency", "0..0.5"},         {"audio_amplitude_1", "-2..2"},
            {"audio_autolevel_window_2", "0.5..10"}, {"audio_spring_1", "10..1500"},
            {"audio_damping_2", "0.05..0.3"},
        };
        for (const auto& c : cases) {
            const ofxhost::PropertySet& p = params.find(c.key)->properties();
            // Both limits are joined as text, so the table's entries must match propText's number
            // format, for instance "0..0.5" for the tap latency.
            EXPECT_EQ(plugintest::propText(p, kOfxParamPropDisplayMin) + ".." +
                          plugintest::propText(p, kOfxParamPropDisplayMax),
                      c.displayRange)
                << c.key;
        }
    }
}

}  // namespace
