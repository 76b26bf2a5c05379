// The audio test bundle (the plug-in with an audio-reactive definition
// embedded) through the renderer: describe shows the full audio controls
// with the tool installed and the reduced set without it, and it renders.

#include <gtest/gtest.h>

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

}  // namespace
