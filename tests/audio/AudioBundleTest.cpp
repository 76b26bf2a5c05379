// The audio test bundle (the plug-in with an audio-reactive definition
// embedded) through the renderer: describe shows the full audio controls
// with the tool installed and the reduced set without it, and it renders,
// also with an audio file or analysis that is a named pipe.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "FakeAudioTool.h"
#include "TestFiles.h"
#include "ofxhost/Bundle.h"
#include "ofxhost/HostImage.h"
#include "ofxhost/ImageIO.h"
#include "ofxhost/RenderCli.h"

namespace {

// Loaded once and never unloaded, as hosts keep plug-ins (the factory lives
// until the process ends); the renderer's loads share it.
ofxhost::Bundle& loadedBundle() {
    static ofxhost::Bundle* bundle = new ofxhost::Bundle(VA_AUDIO_BUNDLE_PATH);
    return *bundle;
}

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

CliRun run(const std::vector<std::string>& args) {
    loadedBundle();
    std::ostringstream out;
    std::ostringstream err;
    const int status = ofxhost::runRenderCli(args, out, err);
    return {status, out.str(), err.str()};
}

bool has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

TEST(AudioBundleTest, DescribeFollowsTheInstalledTool) {
    const char* const fullSet[] = {"audio_show_monitor", "audio_file",     "browse_audio_file",
                                   "stem_model",         "analyze_audio",  "audio_tap_track_4",
                                   "audio_target_2",     "audio_damping_2"};
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "installed" : "missing");
        FakeAudioTool tool;
        if (installed) tool.install();
        const CliRun r = run({"describe", VA_AUDIO_BUNDLE_PATH, "--host", "DaVinciResolve"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has(r.out, "KRVN Audio Test")) << r.out;
        EXPECT_TRUE(has(r.out, "_grp_audio_reactive")) << r.out;
        EXPECT_EQ(has(r.out, "download_audio_tool"), !installed) << r.out;
        for (const char* key : fullSet) EXPECT_EQ(has(r.out, key), installed) << key << "\n" << r.out;
        EXPECT_FALSE(has(r.out, "audio_target_3")) << r.out;
    }
}

TEST(AudioBundleTest, Renders) {
    FakeAudioTool tool;
    tool.install();
    ofxhost::HostImage source(4, 2);
    for (std::size_t i = 0; i < source.pixels.size(); ++i)
        source.pixels[i] = static_cast<float>(i % 7) / 8.0f;
    const std::string in = tool.file("in.exr");
    const std::string out = tool.file("out.exr");
    ofxhost::writeImage(in, source);
    const CliRun r = run({"render", VA_AUDIO_BUNDLE_PATH, "--input", "Source=" + in, "--output", out, "--set",
                          "audio_mute_1=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const ofxhost::HostImage result = ofxhost::readImage(out);
    ASSERT_EQ(result.width, 4);
    ASSERT_EQ(result.height, 2);
}

// A named pipe without a writer, chosen as the audio file or found as its
// analysis, neither stops the run nor its frames (a hang is caught by the
// test runner's timeout).
TEST(AudioBundleTest, RendersPastANamedPipe) {
    for (const bool pipeIsTheAudioFile : {true, false}) {
        SCOPED_TRACE(pipeIsTheAudioFile ? "audio file" : "analysis");
        FakeAudioTool tool;
        tool.install();
        FakeAudioTool::set("FAKE_TOOL_EXIT", "1");  // fails at once
        const std::string audio = tool.file("song.wav");
        const std::string pipe = pipeIsTheAudioFile ? audio : tool.file("song.korvane_audio");
        if (!pipeIsTheAudioFile) writeFile(audio, "RIFF");
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        const std::string in = tool.file("in.exr");
        ofxhost::writeImage(in, ofxhost::HostImage(4, 2));
        const CliRun r =
            run({"render", VA_AUDIO_BUNDLE_PATH, "--input", "Source=" + in, "--set", "audio_file=" + audio,
                 "--frames", "0-20", "--output", tool.file("out_##.exr")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(std::filesystem::is_regular_file(tool.file("out_00.exr")));
        EXPECT_TRUE(std::filesystem::is_regular_file(tool.file("out_20.exr")));
    }
}

}  // namespace
