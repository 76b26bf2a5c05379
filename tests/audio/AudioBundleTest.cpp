// The audio test bundle (the plug-in with an audio-reactive definition
// embedded) through the renderer: describe shows the full audio controls
// with the tool installed and the reduced set without it, and it renders,
// also with an audio file or analysis that is a named pipe; a frame driven
// by the audio renders the same whichever frames the run renders; a stem is
// chosen by the name its analysis gives it, also after the browse button
// loads the analysis, and a mistake after the audio file or the browse
// button stops the run before the file starts an analysis or the dialog opens.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FakeAudioTool.h"
#include "OpenWatch.h"
#include "TestFiles.h"
#include "common/DesktopLinks.h"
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

// A picture of varied values written as the tool's "in.exr"; returns its path.
std::string writeSource(const FakeAudioTool& tool, int width, int height) {
    ofxhost::HostImage source(width, height);
    for (std::size_t i = 0; i < source.pixels.size(); ++i)
        source.pixels[i] = static_cast<float>(i % 11) / 12.0f;
    const std::string path = tool.file("in.exr");
    ofxhost::writeImage(path, source);
    return path;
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
    const std::string in = writeSource(tool, 4, 2);
    const std::string out = tool.file("out.exr");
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

// A route on the pulse channel makes each frame's picture a function of its
// time alone: a frame comes out the same in every pixel whether the run
// renders the whole range, a later part of it or that frame alone.
TEST(AudioBundleTest, AFrameRendersTheSameWhateverTheRunRenders) {
    FakeAudioTool tool;
    tool.install();
    const std::string in = writeSource(tool, 16, 8);
    const std::string analysis = std::string(VA_SOURCE_DIR) + "/tests/audio/data/monitor_analysis.json";

    const int whole[] = {-3, 12};
    const char* const runs[] = {"-3-12", "8-12", "10", "-2"};
    std::map<std::string, std::map<int, ofxhost::HostImage>> frames;  // by run, by frame
    for (const char* frameRange : runs) {
        SCOPED_TRACE(frameRange);
        const std::string folder = tool.file(std::string("run") + frameRange);
        std::filesystem::create_directories(folder);
        const CliRun r =
            run({"render", VA_AUDIO_BUNDLE_PATH, "--input", "Source=" + in, "--output", folder + "/f_###.exr",
                 "--frames", frameRange, "--set", "mode=2", "--set", "audio_file=" + analysis, "--set",
                 "audio_source_1=12", "--set", "audio_operator_1=2", "--set", "audio_amplitude_1=1"});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().stem().string();  // f_-03, f_010
            frames[frameRange][std::stoi(name.substr(2))] = ofxhost::readImage(entry.path().string());
        }
    }
    const std::map<int, ofxhost::HostImage>& reference = frames["-3-12"];
    ASSERT_EQ(reference.size(), static_cast<std::size_t>(whole[1] - whole[0] + 1));
    for (const auto& [frameRange, rendered] : frames)
        for (const auto& [frame, picture] : rendered)
            EXPECT_EQ(picture.pixels, reference.at(frame).pixels)
                << "frame " << frame << " of run " << frameRange;
    // The audio reaches the frames: they are not all alike.
    std::size_t alike = 0;
    for (const auto& [frame, picture] : reference)
        alike += picture.pixels == reference.begin()->second.pixels;
    EXPECT_LT(alike, reference.size());
}

// A stem menu holds the stems of the analysis that an earlier edit loaded: a
// stem is chosen by its name after the analysis, and refused without it.
TEST(AudioBundleTest, AStemIsChosenByItsNameOnceTheAnalysisIsLoaded) {
    FakeAudioTool tool;
    tool.install();
    const std::string in = writeSource(tool, 4, 2);
    const std::string analysis = std::string(VA_SOURCE_DIR) + "/tests/audio/data/monitor_analysis.json";
    const std::vector<std::string> render = {"render",       VA_AUDIO_BUNDLE_PATH, "--input",
                                             "Source=" + in, "--output",           tool.file("out.exr")};
    std::vector<std::string> args = render;
    args.insert(args.end(), {"--set", "audio_file=" + analysis, "--set", "audio_stem_1=drums"});
    const CliRun loaded = run(args);
    EXPECT_EQ(loaded.status, 0) << loaded.err;

    std::filesystem::remove(tool.file("out.exr"));
    args = render;
    args.insert(args.end(), {"--set", "audio_stem_1=drums"});
    const CliRun unloaded = run(args);
    EXPECT_EQ(unloaded.status, 1);
    EXPECT_TRUE(has(unloaded.err, "bad value 'drums' for parameter 'audio_stem_1'")) << unloaded.err;
    EXPECT_FALSE(std::filesystem::exists(tool.file("out.exr")));
}

// Only a stem menu waits for the analysis that an earlier --set audio_file
// loads, also behind a press: any other mistake after the audio file stops the
// run as it does alone, before the file is set, so the analysis that the file
// would start (none lies next to it) is not started. The tool's start is seen
// as its file being opened, which the launch does before the run ends.
TEST(AudioBundleTest, AMistakeAfterTheAudioFileStopsTheRunBeforeTheAnalysisStarts) {
    FakeAudioTool tool;
    tool.install();
    const std::string in = writeSource(tool, 4, 2);
    const std::string song = tool.file("song.wav");
    writeFile(song, "RIFF");
    const std::string out = tool.file("out.exr");
    auto render = [&](const std::vector<std::string>& edits) {
        std::vector<std::string> args = {"render",       VA_AUDIO_BUNDLE_PATH, "--input",
                                         "Source=" + in, "--output",           out};
        args.insert(args.end(), edits.begin(), edits.end());
        return run(args);
    };
    const std::vector<std::vector<std::string>> mistakes = {
        {"--set", "mode=-1"},                // a menu's index out of range
        {"--set", "audio_source_1=Stem 1"},  // no option of a menu beside the stem menu
        {"--set", "audio_stem_9=drums"},     // no such stem menu
    };
    for (const auto& mistake : mistakes) {
        SCOPED_TRACE(mistake[1]);
        const OpenWatch toolStart(tool.toolPath());
        const CliRun alone = render(mistake);
        EXPECT_EQ(alone.status, 1);
        std::vector<std::string> edits = {"--set", "audio_file=" + song};
        edits.insert(edits.end(), mistake.begin(), mistake.end());
        const CliRun r = render(edits);
        EXPECT_EQ(r.status, alone.status);
        EXPECT_EQ(r.err, alone.err);
        EXPECT_FALSE(toolStart.waitForOpen(std::chrono::milliseconds(0)));
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    {
        // Without the mistake the analysis starts: the watch sees it.
        const OpenWatch toolStart(tool.toolPath());
        const CliRun r = render({"--set", "audio_file=" + song});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(toolStart.waitForOpen(std::chrono::milliseconds(0)));
    }

    // A stem that the analysis brings is taken after a press ahead of the audio file.
    std::filesystem::remove(out);
    const std::string analysis = std::string(VA_SOURCE_DIR) + "/tests/audio/data/monitor_analysis.json";
    const CliRun r = render({"--set", "preset_name=kept", "--press", "save_preset", "--set",
                             "audio_file=" + analysis, "--set", "audio_stem_1=drums"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(out));
}

// The browse button's file dialog loads the analysis it chooses as setting the
// audio file does: a stem named after the press waits for that analysis,
// right after the press or behind a later press, or with the press behind
// another, and the frame renders the stem chosen. A mistake after the press
// stops the run as it does alone, before the dialog opens.
TEST(AudioBundleTest, AStemAfterTheBrowseButtonWaitsForTheAnalysisItLoads) {
    FakeAudioTool tool;
    tool.install();
    const std::string in = writeSource(tool, 4, 2);
    const std::string analysis = std::string(VA_SOURCE_DIR) + "/tests/audio/data/monitor_analysis.json";
    const std::string chooser = tool.file("chooser");
    writeFile(chooser, "#!/bin/sh\nprintf '%s\\n' \"$VA_CHOSEN_FILE\"\n");
    ASSERT_EQ(chmod(chooser.c_str(), 0755), 0);
    ScopedEnvironment program(DesktopLinks::kFileChooserVariable, chooser.c_str());
    ScopedEnvironment chosen("VA_CHOSEN_FILE", analysis.c_str());
    const std::string out = tool.file("out.exr");
    // Slot 1 routes its stem's RMS energy onto the injected colour, which the
    // frame shows.
    const std::vector<std::string> route = {"--set", "mode=2",
                                            "--set", "audio_source_1=2",
                                            "--set", "audio_operator_1=2",
                                            "--set", "audio_amplitude_1=1"};
    auto render = [&](const std::vector<std::string>& edits) {
        std::vector<std::string> args = {"render",       VA_AUDIO_BUNDLE_PATH, "--input",
                                         "Source=" + in, "--output",           out};
        args.insert(args.end(), route.begin(), route.end());
        args.insert(args.end(), edits.begin(), edits.end());
        const CliRun r = run(args);
        const ofxhost::HostImage frame = r.status == 0 ? ofxhost::readImage(out) : ofxhost::HostImage();
        std::filesystem::remove(out);
        return std::make_pair(r, frame.pixels);
    };
    const auto drums = render({"--set", "audio_file=" + analysis, "--set", "audio_stem_1=drums"});
    const auto mix = render({"--set", "audio_file=" + analysis});
    ASSERT_EQ(drums.first.status, 0) << drums.first.err;
    ASSERT_NE(drums.second, mix.second);

    const std::vector<std::vector<std::string>> runs = {
        {"--press", "browse_audio_file", "--set", "audio_stem_1=drums"},
        {"--press", "browse_audio_file", "--set", "preset_name=kept", "--press", "save_preset", "--set",
         "audio_stem_1=drums"},
        {"--set", "preset_name=kept", "--press", "save_preset", "--press", "browse_audio_file", "--set",
         "audio_stem_1=drums"},
    };
    for (const auto& edits : runs) {
        SCOPED_TRACE(edits[1]);
        const auto browsed = render(edits);
        EXPECT_EQ(browsed.first.status, 0) << browsed.first.err;
        EXPECT_EQ(browsed.second, drums.second);
    }

    const OpenWatch dialog(chooser);
    const CliRun alone = render({"--set", "mode=-1"}).first;
    EXPECT_EQ(alone.status, 1);
    const CliRun r = render({"--press", "browse_audio_file", "--set", "mode=-1"}).first;
    EXPECT_EQ(r.status, alone.status);
    EXPECT_EQ(r.err, alone.err);
    EXPECT_FALSE(dialog.waitForOpen(std::chrono::milliseconds(0)));
}

}  // namespace
