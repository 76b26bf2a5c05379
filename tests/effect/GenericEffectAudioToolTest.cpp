// The instance's launch of the audio tool: the pending paths and flags it
// sets, the progress and outcome that reach its atomics, a second launch
// refused while one runs, and destruction in the middle of a job; and the
// audio keys of the parameter-change dispatch.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "FakeAudioTool.h"
#include "InstanceTestSupport.h"
#include "audio/AudioDataCache.h"
#include "audio/AudioToolManager.h"

namespace {

using instancetest::definitionText;
using instancetest::HostParam;
using instancetest::InstanceTest;

const char* const kInputs = R"(<source name="Source"/>)";
const char* const kParameters =
    R"(<parameter name="amount" type="double" label="Amount" default="0.5" min="0" max="1"/>)";
// The target refers to "amount", the one parameter declared in kParameters, so the two fragments
// belong together and a rename has to touch both, as well as the list of host parameters below.
const char* const kAudioSection = R"(<audio_reactive slots="1"><target name="amount"/></audio_reactive>)";
const std::vector<HostParam> kHostParams = {{kOfxParamTypeDouble, "amount"},
                                            {kOfxParamTypeString, "audio_status"},
                                            {kOfxParamTypeBoolean, "audio_show_monitor"},
                                            {kOfxParamTypeString, "audio_file"},
                                            {kOfxParamTypeChoice, "stem_model"},
                                            {kOfxParamTypePushButton, "analyze_audio"},
                                            {kOfxParamTypePushButton, "extract_stems"}};

// The tests install the fake tool themselves instead of in a SetUp, because MissingToolFailsAtOnce
// needs an instance for which it was not installed.
class AudioToolLaunchTest : public InstanceTest {
  protected:
    // Returns a reference to the fixture's effect; after destroyEffect() it must not be used
    // again.
    GenericEffect& makeEffect() {
        return createEffect(definitionText(kInputs, kParameters, kAudioSection), kOfxImageEffectContextFilter,
                            {"Source", "Output"}, kHostParams);
    }

    // Waits until the job has ended (complete or failed); false after 20 s.
    static bool waitForEnd(GenericEffect& effect) {
        // A steady clock keeps the limit independent of changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            const GenericEffect::AudioJobStatus status = effect.getAudioJobStatus();
            // Not running is not enough: an outcome must be there too, so a job that has stopped
            // without a recorded result is still waited for. The three flags come from one status
            // call, and the deadline is tested after them, so a job that ends at the last moment
            // still counts.
            if (!status.running && (status.complete || status.failed)) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    FakeAudioTool tool;
};

TEST_F(AudioToolLaunchTest, OutcomeReachesTheInstance) {
    tool.install();
    // Exit status 0 must give complete and 2 must give failed. The third row also has "stems"
    // inside --analyze-stems yet expects extractsStems 0, so the flag has to follow the --stems
    // word itself and not any mention of stems.
    const struct {
        const char* extra;
        const char* exitStatus;
        bool complete;
        int32_t extractsStems;
    } cases[] = {
        {"", "0", true, 0},
        {"--stems --model htdemucs_6s", "0", true, 1},
        {"--analyze-stems --incremental", "2", false, 0},
    };
    GenericEffect& effect = makeEffect();
    // Two dots in the name: just the last extension may be replaced, so the analysis path becomes
    // set.final.korvane_audio and not set.korvane_audio.
    const std::string audio = tool.file("set.final.wav");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        // The doubled backslash puts a backslash and an n into the variable, not a line break. Of
        // the two progress lines the later one, 5/7, must be what the status shows at the end.
        FakeAudioTool::set("FAKE_TOOL_OUTPUT", "PROGRESS:2/7\\nPROGRESS:5/7\\n");
        FakeAudioTool::set("FAKE_TOOL_EXIT", c.exitStatus);
        effect.launchKorvaneAudio(audio, c.extra);
        // From the second row on, this relies on the launch having replaced the previous outcome
        // before it returns; an old complete or failed flag would end the wait at once.
        ASSERT_TRUE(waitForEnd(effect));
        const GenericEffect::AudioJobStatus status = effect.getAudioJobStatus();
        EXPECT_EQ(status.complete, c.complete);
        EXPECT_EQ(status.failed, !c.complete);
        EXPECT_EQ(status.progressDone, 5);
        EXPECT_EQ(status.progressTotal, 7);
        EXPECT_EQ(status.extractsStems, c.extractsStems);
        std::string analysis;
        std::string source;
        effect.getPendingAnalysis(analysis, source);
        // After a failure the pending analysis path is empty, while the source path stays set in
        // both outcomes.
        EXPECT_EQ(analysis, c.complete ? tool.file("set.final.korvane_audio") : "");
        EXPECT_EQ(source, audio);
        // A finished job must not switch the monitor on by itself.
        EXPECT_EQ(hostParam("audio_show_monitor").value(0.0), std::vector<double>{0.0});
    }
}

TEST_F(AudioToolLaunchTest, SecondLaunchWhileRunningIsRefused) {
    tool.install();
    // The sleep is far longer than the test needs, so the first job is still running at each check
    // below.
    FakeAudioTool::set("FAKE_TOOL_SLEEP", "60");
    GenericEffect& effect = makeEffect();
    effect.launchKorvaneAudio(tool.file("first.wav"), "");
    // The pid can be read once the tool has started, so the wait comes first.
    ASSERT_TRUE(tool.waitForStart());
    const pid_t first = tool.recordedPid();
    newLog();

    // File and flags both differ from the first launch. Had the refused call stored anything, the
    // source would read second.mp3 or extractsStems would be 1 in the checks below.
    effect.launchKorvaneAudio(tool.file("second.mp3"), "--stems --model htdemucs_ft");
    EXPECT_TRUE(contains(newLog(), "[INFO] launchKorvaneAudio: analysis already running, ignoring click\n"));
    EXPECT_EQ(hostParam("audio_status").text(0.0), "Analysis already running — please wait...");
    std::string analysis;
    std::string source;
    effect.getPendingAnalysis(analysis, source);
    EXPECT_EQ(analysis, tool.file("first.korvane_audio"));
    EXPECT_EQ(source, tool.file("first.wav"));
    const GenericEffect::AudioJobStatus status = effect.getAudioJobStatus();
    EXPECT_TRUE(status.running);
    EXPECT_EQ(status.extractsStems, 0);
    EXPECT_EQ(tool.recordedPid(), first);
    EXPECT_FALSE(FakeAudioTool::isGone(first));
}

// The host removes the effect while its tool runs (one that even ignores
// SIGTERM): the destroy action returns, and the tool and its descriptors are gone.
TEST_F(AudioToolLaunchTest, DestroyingTheInstanceEndsTheTool) {
    tool.install();
    FakeAudioTool::set("FAKE_TOOL_SLEEP", "60");
    FakeAudioTool::set("FAKE_TOOL_IGNORE_TERM", "1");
    GenericEffect& effect = makeEffect();
    // Counted after the effect exists and before the launch, so that the comparison at the end
    // covers just what the launch opened.
    const int descriptors = openDescriptorCount();
    const auto started = std::chrono::steady_clock::now();
    effect.launchKorvaneAudio(tool.file("a.wav"), "");
    ASSERT_TRUE(tool.waitForStart());
    destroyEffect();
    // Fifteen seconds is well below the tool's sleep of 60, so passing means the tool was ended
    // and not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_TRUE(FakeAudioTool::isGone(tool.recordedPid()));
    EXPECT_EQ(openDescriptorCount(), descriptors);
}

// The two buttons start the tool for the chosen file with their own words;
// without a file they only log. Other keys are not theirs.
TEST_F(AudioToolLaunchTest, AnalyseAndExtractButtons) {
    tool.install();
    // The space, the semicolon and the dollar sign would split or change the name in a shell; the
    // tool must receive it as one unchanged argument.
    const std::string audio = tool.file("my set; $x.flac");
    // For extraction, stem_model 0 stands for htdemucs_6s and 1 for htdemucs_ft. A row without
    // arguments expects a log line in place of a launch.
    const struct {
        const char* key;
        std::string file;
        double stemModel;
        std::vector<std::string> arguments;  // empty: no launch
        const char* logged;
    } cases[] = {
        {"analyze_audio", audio, 0, {"--input", audio, "--analyze-stems", "--incremental"}, ""},
        {"extract_stems", audio, 0, {"--input", audio, "--stems", "--model", "htdemucs_6s"}, ""},
        {"extract_stems", audio, 1, {"--input", audio, "--stems", "--model", "htdemucs_ft"}, ""},
        {"analyze_audio", "", 0, {}, "[INFO] analyze_audio: No audio file selected\n"},
        {"extract_stems", "", 1, {}, "[INFO] extract_stems: No audio file selected\n"},
    };
    GenericEffect& effect = makeEffect();
    // The return value tells whether the key belongs to a button, not whether a tool was started:
    // it is false here, but true below even when no file is chosen.
    EXPECT_FALSE(effect.changedAudioToolButton("audio_file"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.file);
        // Removes the record of the previous row, which could otherwise pass for the arguments of
        // a launch that did not happen.
        std::filesystem::remove(tool.recordFolder() + "/args");
        hostParam("audio_file").setText(c.file);
        hostParam("stem_model").setValue({c.stemModel});
        newLog();
        EXPECT_TRUE(effect.changedAudioToolButton(c.key));
        if (c.arguments.empty()) {
            EXPECT_TRUE(contains(newLog(), c.logged));
            EXPECT_FALSE(effect.getAudioJobStatus().running);
            continue;
        }
        ASSERT_TRUE(waitForEnd(effect));
        EXPECT_EQ(tool.recordedArguments(), c.arguments);
    }
}

TEST_F(AudioToolLaunchTest, MissingToolFailsAtOnce) {
    GenericEffect& effect = makeEffect();
    // No install() and no wait: the failure must already be in the status when the launch returns,
    // and the pending analysis path must be empty again.
    effect.launchKorvaneAudio(tool.file("a.wav"), "");
    const GenericEffect::AudioJobStatus status = effect.getAudioJobStatus();
    EXPECT_FALSE(status.running);
    EXPECT_TRUE(status.failed);
    EXPECT_FALSE(status.complete);
    std::string analysis;
    std::string source;
    effect.getPendingAnalysis(analysis, source);
    EXPECT_EQ(analysis, "");
    EXPECT_TRUE(contains(newLog(), "[ERROR] AudioToolManager: korvane_audio not installed\n"));
}

// A chosen file through the host: an analysis is loaded from the file itself
// or from an audio file's companion (the value trimmed first); an audio file
// without one starts the tool, and what was loaded (another file's) is
// dropped at once; an unreadable analysis drops what was loaded and says so;
// an empty value clears. The buttons go through the same dispatch.
TEST_F(AudioToolLaunchTest, AudioFileAndButtonsThroughTheDispatch) {
    tool.install();
    const std::string analysis = readFile(std::string(VA_SOURCE_DIR) + "/tests/audio/data/mix-array.json");
    writeFile(tool.file("take.json"), analysis);
    writeFile(tool.file("set.korvane_audio"), analysis);
    writeFile(tool.file("broken.json"), "{");
    // Of these three, set.WAV has a companion, set.korvane_audio, written above; its upper-case
    // extension must still be recognised as audio. The other two have none and so lead to the
    // tool.
    for (const char* audio : {"set.WAV", "new song.mp3", "song.flac"}) writeFile(tool.file(audio), "RIFF");
    GenericEffect& effect = makeEffect();
    // The rows build on each other. The third starts with the analysis of set.WAV loaded, so its
    // loaded=false shows that the old data was dropped.
    const struct {
        std::string value;
        bool loaded;
        std::string loadedPath;
        std::vector<std::string> toolArguments;  // empty: the tool does not run
        std::string logged;
        std::string status;  // how "audio_status" begins; empty: it is empty
    } cases[] = {
        {tool.file("take.json"),
         true,
         tool.file("take.json"),
         {},
         "[INFO] Audio file changed: '",
         "Loaded: "},
        {tool.file("set.WAV") + " \r\n",
         true,
         tool.file("set.WAV"),
         {},
         "[INFO] Found existing analysis: '" + tool.file("set.korvane_audio") + "'\n",
         "Loaded: "},
        {tool.file("new song.mp3"),
         false,
         tool.file("new song.mp3"),
         {"--input", tool.file("new song.mp3")},
         "[INFO] AudioToolManager: launching: ",
         ""},
        {tool.file("gone.wav"),
         false,
         "",
         {},
         "[ERROR] Audio file not found: '" + tool.file("gone.wav") + "'\n",
         "Audio file not found: " + tool.file("gone.wav")},
        {tool.file("broken.json"),
         false,
         "",
         {},
         "[ERROR] Failed to load audio data: ",
         "Audio analysis unreadable: "},
        {"", false, "", {}, "[INFO] Audio file cleared\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::filesystem::remove(tool.recordFolder() + "/args");
        // Plants a path without a cache, so the clearing shows in getLoadedAudioPath() going from
        // "x" to empty.
        if (c.value.empty()) effect.setAudioCache(nullptr, "x");  // something to clear
        newLog();
        ASSERT_EQ(instance->userSetText("audio_file", c.value), kOfxStatOK);
        std::string pendingAnalysis, pendingSource;
        effect.getPendingAnalysis(pendingAnalysis, pendingSource);
        // Checked before any wait, since the launch itself sets the pending source. In rows that
        // start no tool it must differ from the value: for the last row, an empty value, this
        // means the source left by the "new song.mp3" job is still there.
        EXPECT_EQ(pendingSource == c.value, !c.toolArguments.empty());
        if (!c.toolArguments.empty()) {
            ASSERT_TRUE(waitForEnd(effect));
            EXPECT_EQ(tool.recordedArguments(), c.toolArguments);
        }
        EXPECT_EQ(effect.getAudioCache() != nullptr, c.loaded);
        if (c.loaded) {
            EXPECT_TRUE(effect.getAudioCache()->loaded);
        }
        EXPECT_EQ(effect.getLoadedAudioPath(), c.loadedPath);
        EXPECT_TRUE(contains(newLog(), c.logged)) << c.logged;
        const std::string status = hostParam("audio_status").text(0.0);
        // rfind with position 0 can match at the very start alone, which makes it a test for a
        // prefix.
        EXPECT_TRUE(c.status.empty() ? status.empty() : status.rfind(c.status, 0) == 0) << status;
    }

    ASSERT_EQ(instance->userSetText("audio_file", tool.file("song.flac")), kOfxStatOK);
    // The first job has to end before the button is pressed, because a launch during a running job
    // is refused. Removing the record then ensures that the arguments compared below come from the
    // button.
    ASSERT_TRUE(waitForEnd(effect));
    std::filesystem::remove(tool.recordFolder() + "/args");
    ASSERT_EQ(instance->press("analyze_audio"), kOfxStatOK);
    ASSERT_TRUE(waitForEnd(effect));
    EXPECT_EQ(tool.recordedArguments(), (std::vector<std::string>{"--input", tool.file("song.flac"),
                                                                  "--analyze-stems", "--incremental"}));
}

}  // namespace
