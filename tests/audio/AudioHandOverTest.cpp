// The hand-over of a finished tool job to the renders, on the audio test
// bundle: a render that loads one job's analysis while a parameter change
// launches the next job (two threads) must leave that next job's hand-over in
// place, so that a later render loads its analysis; a job's result never
// replaces a file chosen after the job began; and whatever the user does to
// the audio file, the analysis the renders use is the chosen file's (or
// none) and "audio_status" says so, as a reopened project shows it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "FakeAudioTool.h"
#include "OpenWatch.h"
#include "TestFiles.h"
#include "ofxImageEffect.h"
#include "ofxhost/Bundle.h"
#include "ofxhost/EffectInstance.h"
#include "ofxhost/EffectPlugin.h"
#include "ofxhost/Host.h"
#include "ofxhost/HostImage.h"
#include "ofxhost/Param.h"
#include "ofxhost/ParamSet.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// An analysis of one stem, the mix, whose "rms_energy" is `rms` in every one
// of `frames` frames.
std::string analysis(double rms, int frames) {
    const std::string frame = "[0," + std::to_string(rms) + ",0,0,0,0,0,0,0,0,0]";
    std::string text = R"({"format":"korvane_vfx_audio_analysis","timing":{"analysis_rate":24},"frames":[)";
    text.reserve(text.size() + (frame.size() + 1) * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) text += (i ? "," : "") + frame;
    return text + "]}";
}

// The audio test bundle with the stand-in tool installed before the effect
// is described, so that it has the full audio controls.
class AudioHandOverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tool.install();
        bundle = std::make_unique<ofxhost::Bundle>(VA_AUDIO_BUNDLE_PATH);
        plugin = std::make_unique<ofxhost::EffectPlugin>(host, bundle->plugin(0), VA_AUDIO_BUNDLE_PATH);
    }

    // An instance in the inject mode, where slot 1 replaces inject_r with the
    // mix's "RMS Energy": the red of a render is the analysis's value.
    std::unique_ptr<ofxhost::EffectInstance> injectedRedInstance();
    // A new instance made as a host reopens a saved project: every parameter
    // holds the value it holds in `saved` before the create action, but
    // "audio_status" holds `savedStatus`.
    std::unique_ptr<ofxhost::EffectInstance> reopened(ofxhost::EffectInstance& saved,
                                                      const std::string& savedStatus);

    FakeAudioTool tool;
    ofxhost::Host host;
    std::unique_ptr<ofxhost::Bundle> bundle;
    std::unique_ptr<ofxhost::EffectPlugin> plugin;
};

// A grey source, and the output of the same size.
void connectGrey(ofxhost::EffectInstance& instance) {
    auto grey = std::make_shared<ofxhost::HostImage>(64, 32);
    for (float& value : grey->pixels) value = 0.5f;
    instance.setInput("Source", grey);
    instance.setOutputSize(64, 32);
}

std::unique_ptr<ofxhost::EffectInstance> AudioHandOverTest::injectedRedInstance() {
    std::unique_ptr<ofxhost::EffectInstance> instance = plugin->createInstance(kOfxImageEffectContextFilter);
    connectGrey(*instance);
    const std::pair<const char*, const char*> settings[] = {
        {"mode", "2"},           {"audio_source_1", "2"},   {"audio_stem_1", "0"}, {"audio_operator_1", "2"},
        {"audio_target_1", "0"}, {"audio_amplitude_1", "1"}};
    for (const auto& [name, value] : settings) {
        EXPECT_EQ(instance->setFromText(name, value), kOfxStatOK) << name;
    }
    return instance;
}

std::unique_ptr<ofxhost::EffectInstance> AudioHandOverTest::reopened(ofxhost::EffectInstance& saved,
                                                                     const std::string& savedStatus) {
    auto instance = std::make_unique<ofxhost::EffectInstance>(
        *plugin, kOfxImageEffectContextFilter, *plugin->contextDescriptor(kOfxImageEffectContextFilter));
    for (const ofxhost::Param* param : saved.node().params().params())
        instance->param(param->name())->copyValueFrom(*param);
    instance->param("audio_status")->setText(savedStatus);
    EXPECT_EQ(instance->create(), kOfxStatOK);
    connectGrey(*instance);
    return instance;
}

// What a render shows: the red of a corner, and whether the banner of a
// running tool is drawn (some pixel differs from the corner).
struct Frame {
    float red = -1;
    bool banner = false;
};

Frame render(ofxhost::EffectInstance& instance, double time) {
    ofxhost::HostImage out;
    EXPECT_EQ(instance.render(time, &out), kOfxStatOK);
    Frame frame;
    if (out.pixels.empty()) return frame;
    frame.red = out.pixel(1, 1)[0];
    for (int y = 0; y < out.height && !frame.banner; ++y)
        for (int x = 0; x < out.width && !frame.banner; ++x) frame.banner = out.pixel(x, y)[0] != frame.red;
    return frame;
}

// Waits until the tool run whose pid the stand-in recorded last is not `before`
// and has gone; false after timeout.
bool waitForToolRun(const FakeAudioTool& tool, pid_t before, seconds timeout = seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const pid_t pid = tool.recordedPid();
        if (pid != 0 && pid != before && FakeAudioTool::isGone(pid)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
}

// Renders until a render shows no tool at work, then once more: that render
// began after the job's end (if a job ran) and shows its outcome.
Frame settled(ofxhost::EffectInstance& instance) {
    Frame frame = render(instance, 0);
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    for (int k = 1; frame.banner && std::chrono::steady_clock::now() < deadline; ++k) {
        std::this_thread::sleep_for(milliseconds(20));
        frame = render(instance, (k % 10) * 0.1);
    }
    EXPECT_FALSE(frame.banner) << "the job did not end";
    return render(instance, 1.5);
}

// Job B succeeds (red 0.9) or fails. The render that picks job A up while
// b.wav is chosen drops A's analysis, superseded during its load, and goes
// without audio as the choice left the instance; B's outcome reaches the
// next renders, and after a failure they stay without audio.
TEST_F(AudioHandOverTest, ALaunchDuringTheLoadOfTheLastResultKeepsItsHandOver) {
    for (const bool jobBFails : {false, true}) {
        SCOPED_TRACE(jobBFails ? "job B fails" : "job B succeeds");
        const std::string a = tool.file(jobBFails ? "a2.wav" : "a.wav");
        const std::string b = tool.file(jobBFails ? "b2.wav" : "b.wav");
        std::unique_ptr<ofxhost::EffectInstance> instance = injectedRedInstance();
        auto red = [&](double time) { return render(*instance, time).red; };
        EXPECT_FLOAT_EQ(red(0), 0.5f);  // no analysis yet

        // Job A: its analysis, large enough that loading it takes a while.
        for (const std::string& song : {a, b}) writeFile(song, "RIFF");
        FakeAudioTool::set("FAKE_TOOL_ANALYSIS", analysis(0.2, 1));
        FakeAudioTool::set("FAKE_TOOL_EXIT", "0");
        const pid_t before = tool.recordedPid();
        ASSERT_EQ(instance->setFromText("audio_file", a), kOfxStatOK);
        ASSERT_TRUE(waitForToolRun(tool, before));
        const pid_t jobA = tool.recordedPid();
        const std::string analysisA = a.substr(0, a.size() - 4) + ".korvane_audio";
        writeFile(analysisA, analysis(0.2, 200000));
        FakeAudioTool::set("FAKE_TOOL_ANALYSIS", jobBFails ? "" : analysis(0.9, 48));
        FakeAudioTool::set("FAKE_TOOL_EXIT", jobBFails ? "1" : "0");

        // A render picks job A up; as soon as it opens A's analysis (inotify
        // tells), the user chooses b.wav, which starts job B while A still loads.
        OpenWatch watch(analysisA);
        std::atomic<bool> rendered{false};
        float redA = -1;
        std::thread render([&] {
            redA = red(1);
            rendered.store(true);
        });
        const bool opened = watch.waitForOpen(seconds(10));
        if (opened) {
            EXPECT_EQ(instance->setFromText("audio_file", b), kOfxStatOK);
        }
        const bool launchedDuringTheLoad = opened && !rendered.load();
        render.join();
        ASSERT_TRUE(opened) << "the render did not load job A's analysis";
        ASSERT_TRUE(launchedDuringTheLoad) << "the render had ended before job B was launched";
        EXPECT_FLOAT_EQ(redA, 0.5f);

        // Job B's outcome reaches the next renders.
        ASSERT_TRUE(waitForToolRun(tool, jobA));
        const Frame after = settled(*instance);
        EXPECT_FLOAT_EQ(after.red, jobBFails ? 0.5f : 0.9f);
        EXPECT_EQ(instance->param("audio_status")->text(0),
                  jobBFails ? "Analysis failed \xE2\x80\x94 check log" : "Loaded: 11 channels, 2.0s");
    }
}

// The user chooses song.wav (the tool starts and makes an analysis of red
// 0.25, or fails), then other.json (red 0.75), which the change loads at once:
// once the tool has ended, or while it runs. The renders up to and after the
// job's end (its banner gone) keep other.json's analysis and the status that
// its choice left.
TEST_F(AudioHandOverTest, AFileChosenAfterTheJobBeganKeepsItsAnalysis) {
    const std::string other = tool.file("other.json");
    writeFile(other, analysis(0.75, 48));
    const struct {
        const char* name;
        bool whileRunning;
        const char* toolExit;
    } cases[] = {
        {"chosen once the tool has ended", false, "0"},
        {"chosen while the tool runs", true, "0"},
        {"chosen while a failing tool runs", true, "1"},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string song = tool.file("song" + std::to_string(++run) + ".wav");
        const std::string go = tool.file("go" + std::to_string(run));
        writeFile(song, "RIFF");
        FakeAudioTool::set("FAKE_TOOL_ANALYSIS", analysis(0.25, 48));
        FakeAudioTool::set("FAKE_TOOL_EXIT", c.toolExit);
        FakeAudioTool::set("FAKE_TOOL_WAIT_FOR", c.whileRunning ? go : "");
        const pid_t before = tool.recordedPid();
        std::unique_ptr<ofxhost::EffectInstance> instance = injectedRedInstance();

        ASSERT_EQ(instance->setFromText("audio_file", song), kOfxStatOK);
        if (!c.whileRunning) {
            ASSERT_TRUE(waitForToolRun(tool, before));
        }
        ASSERT_EQ(instance->setFromText("audio_file", other), kOfxStatOK);
        const std::string status = instance->param("audio_status")->text(0);
        Frame frame = render(*instance, 0);
        EXPECT_FLOAT_EQ(frame.red, 0.75f);
        if (c.whileRunning) {
            EXPECT_TRUE(frame.banner) << "the tool had ended before the choice";
            writeFile(go, "");
        }

        // Renders (within the analyses' 2 s) until one shows the job ended,
        // and one more: that one began after the job's completion.
        const auto deadline = std::chrono::steady_clock::now() + seconds(10);
        for (int k = 1; frame.banner && std::chrono::steady_clock::now() < deadline; ++k) {
            frame = render(*instance, (k % 10) * 0.1);
            EXPECT_FLOAT_EQ(frame.red, 0.75f);
        }
        ASSERT_FALSE(frame.banner) << "the job did not end";
        EXPECT_FLOAT_EQ(render(*instance, 1.5).red, 0.75f);
        EXPECT_EQ(instance->param("audio_status")->text(0), status);
        EXPECT_EQ(instance->param("audio_file")->text(0), other);
    }
}

// With song.wav's analysis loaded (red 0.2), the user clears the audio file,
// chooses one that does not exist, chooses one whose analysis the tool makes
// (failing, or writing red 0.9), or presses Analyze (writing red 0.6). At
// once and once any job has ended, the renders use the chosen file's analysis
// or none (red 0.5, inject_r's own value), and "audio_status" says which; a
// job runs only where one must. Later renders start no tool; and a new
// instance made from the same parameter values, its status line still
// reading as before the change, renders and reports the same.
TEST_F(AudioHandOverTest, TheAnalysisInUseAndTheStatusFollowTheChosenFile) {
    const std::string song = tool.file("song.wav");
    writeFile(song, "RIFF");
    const std::string loaded = "Loaded: 11 channels, 2.0s";
    const std::string failed = "Analysis failed \xE2\x80\x94 check log";
    const struct {
        const char* name;
        std::string file;  // the new audio file; empty: cleared
        bool press;        // Analyze is pressed instead of a file chosen
        bool toolRuns;
        bool toolFails;
        double toolRed;  // the red of the analysis the tool writes when it succeeds
        std::string statusAtOnce;
        float redAtOnce;
        std::string statusAfter;
        float redAfter;
    } cases[] = {
        {"cleared", "", false, false, false, 0, "", 0.5f, "", 0.5f},
        {"missing", tool.file("missing.wav"), false, false, false, 0,
         "Audio file not found: " + tool.file("missing.wav"), 0.5f,
         "Audio file not found: " + tool.file("missing.wav"), 0.5f},
        {"analysis made and failing", tool.file("failing.wav"), false, true, true, 0, "", 0.5f, failed, 0.5f},
        {"analysis made and loading", tool.file("new.wav"), false, true, false, 0.9, "", 0.5f, loaded, 0.9f},
        {"Analyze on the loaded file", "", true, true, false, 0.6, loaded, 0.2f, loaded, 0.6f},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(tool.file("song.korvane_audio"), analysis(0.2, 48));
        for (const char* made : {"failing", "new"}) writeFile(tool.file(std::string(made) + ".wav"), "RIFF");
        const std::string go = tool.file("go" + std::to_string(++run));
        FakeAudioTool::set("FAKE_TOOL_ANALYSIS", c.toolFails ? "" : analysis(c.toolRed, 48));
        FakeAudioTool::set("FAKE_TOOL_EXIT", c.toolFails ? "1" : "0");
        FakeAudioTool::set("FAKE_TOOL_WAIT_FOR", go);
        std::unique_ptr<ofxhost::EffectInstance> instance = injectedRedInstance();
        ASSERT_EQ(instance->setFromText("audio_file", song), kOfxStatOK);
        EXPECT_FLOAT_EQ(render(*instance, 0).red, 0.2f);
        const std::string statusBefore = instance->param("audio_status")->text(0);
        ASSERT_EQ(statusBefore, loaded);

        // Every job waits for `go` until the frames at once are checked, so
        // that a render shows the banner exactly when a job was started.
        if (c.press)
            ASSERT_EQ(instance->press("analyze_audio"), kOfxStatOK);
        else
            ASSERT_EQ(instance->setFromText("audio_file", c.file), kOfxStatOK);
        EXPECT_EQ(instance->param("audio_status")->text(0), c.statusAtOnce);
        const Frame atOnce = render(*instance, 0.5);
        EXPECT_FLOAT_EQ(atOnce.red, c.redAtOnce);
        EXPECT_EQ(atOnce.banner, c.toolRuns);
        EXPECT_EQ(instance->param("audio_status")->text(0), c.statusAtOnce);
        writeFile(go, "");

        // The project as it stands, and the same project reopened (whose
        // first render may start a job of its own, which ends at once).
        std::unique_ptr<ofxhost::EffectInstance> again;
        for (const bool reopen : {false, true}) {
            SCOPED_TRACE(reopen ? "reopened" : "as it stands");
            FakeAudioTool::set("FAKE_TOOL_WAIT_FOR", go);
            if (reopen) again = reopened(*instance, statusBefore);
            ofxhost::EffectInstance& shown = reopen ? *again : *instance;
            EXPECT_FLOAT_EQ(settled(shown).red, c.redAfter);
            EXPECT_EQ(shown.param("audio_status")->text(0), c.statusAfter);
            // A job started from here would wait, and show in the frames.
            const std::string hold = go + (reopen ? "-reopened" : "-held");
            FakeAudioTool::set("FAKE_TOOL_WAIT_FOR", hold);
            for (const double time : {0.25, 0.75}) {
                const Frame frame = render(shown, time);
                EXPECT_FLOAT_EQ(frame.red, c.redAfter);
                EXPECT_FALSE(frame.banner) << "a render started the tool again";
            }
            writeFile(hold, "");
            EXPECT_EQ(shown.param("audio_status")->text(0), c.statusAfter);
        }
    }
}

// A host whose render instances get the project's values without a change
// event (the render alone sees "audio_file"): whatever files it is given in
// turn, a render uses the analysis of the file it finds chosen, or none.
TEST_F(AudioHandOverTest, ARenderUsesTheAnalysisOfTheFileItFindsChosen) {
    const std::string song = tool.file("song.wav");
    const std::string other = tool.file("other.wav");
    const std::string missing = tool.file("missing.wav");
    writeFile(song, "RIFF");
    writeFile(other, "RIFF");
    writeFile(tool.file("song.korvane_audio"), analysis(0.2, 48));
    writeFile(tool.file("other.korvane_audio"), analysis(0.7, 48));
    const struct {
        std::string file;
        float red;
    } turns[] = {{song, 0.2f}, {missing, 0.5f}, {song, 0.2f},  {other, 0.7f},   {"", 0.5f},
                 {song, 0.2f}, {missing, 0.5f}, {other, 0.7f}, {missing, 0.5f}, {other, 0.7f}};
    std::unique_ptr<ofxhost::EffectInstance> instance = injectedRedInstance();
    for (const auto& turn : turns) {
        SCOPED_TRACE(turn.file.empty() ? "cleared" : turn.file);
        instance->param("audio_file")->setText(turn.file);
        EXPECT_FLOAT_EQ(render(*instance, 0.5).red, turn.red);
    }
}

}  // namespace
