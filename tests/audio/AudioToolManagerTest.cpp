// The audio tool runner: where the tool is found, its command line, the
// progress protocol, and how a job ends (success, failure, a signal, a
// cancel, the runner's destruction), against the stand-in tool.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "FakeAudioTool.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "audio/AudioToolManager.h"
#include "common/Logger.h"

namespace {

using Job = AudioToolManager::Job;
using std::chrono::seconds;

// What one job reported through its callbacks.
struct JobReport {
    std::mutex mutex;
    std::vector<std::pair<int32_t, int32_t>> progress;
    std::promise<bool> completion;
    std::future<bool> completed = completion.get_future();
    // How long each progress call keeps the reader: a slow reader.
    std::chrono::milliseconds progressDelay{0};

    AudioToolManager::ProgressCallback onProgress() {
        return [this](int32_t done, int32_t total) {
            std::this_thread::sleep_for(progressDelay);
            std::lock_guard<std::mutex> lock(mutex);
            progress.emplace_back(done, total);
        };
    }
    AudioToolManager::CompletionCallback onComplete() {
        return [this](bool success) { completion.set_value(success); };
    }
    std::size_t progressCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return progress.size();
    }
    // The completion's value; fails the test when none comes within 20 s.
    bool result() {
        if (completed.wait_for(seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "no completion";
            return false;
        }
        return completed.get();
    }
};

class AudioToolManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Logger::getInstance()->setLogDirectory(processLogFolder());
        Logger::getInstance()->setEffectName("audio_tool_test");
        Logger::getInstance()->setDebugLevel(LOG_INFO);
        log = std::make_unique<LogReader>(processLogFolder() + "audio_tool_test_plugin_log.txt");
    }

    void launch(AudioToolManager& manager, JobReport& report, const std::string& audioPath,
                const std::string& extraArgs = "") {
        manager.launchAsync(audioPath, extraArgs, companionPath(audioPath), report.onProgress(),
                            report.onComplete());
    }

    FakeAudioTool tool;
    std::unique_ptr<LogReader> log;
};

TEST(CompanionPathTest, LastDotOfTheWholePath) {
    const std::pair<const char*, const char*> cases[] = {
        {"/music/set.wav", "/music/set.korvane_audio"},
        {"/music/set.final.mp3", "/music/set.final.korvane_audio"},
        {"/music/track", "/music/track.korvane_audio"},
        {"/music/live.set/track", "/music/live.korvane_audio"},
        {"", ".korvane_audio"},
    };
    for (const auto& [path, companion] : cases) EXPECT_EQ(companionPath(path), companion) << path;
}

TEST(CompanionPathTest, AudioExtensions) {
    const std::pair<const char*, bool> cases[] = {
        {"/m/a.wav", true},       {"/m/a.MP3", true},   {"/m/a.Flac", true},
        {"/m/a.aac", true},       {"/m/a.ogg", true},   {"/m/a.m4a", true},
        {"/m/a.WMA", true},       {"/m/a.json", false}, {"/m/a.korvane_audio", false},
        {"/m/a.wav.json", false}, {"/m/wav", false},    {"wav", true},
        {"/m.wav/a", false},      {"/m/a.wav ", false},
    };
    for (const auto& [path, audio] : cases) EXPECT_EQ(isAudioFile(path), audio) << path;
}

TEST(AudioToolProgressTest, ProgressLines) {
    const struct {
        const char* chunk;
        bool progress;
        int32_t done;
        int32_t total;
    } cases[] = {
        {"PROGRESS:3/10\n", true, 3, 10},
        {"PROGRESS:3/10 extra\n", true, 3, 10},
        {"PROGRESS: 7/ 8", true, 7, 8},
        {"PROGRESS:-1/+5\n", true, -1, 5},
        {"PROGRESS:2147483647/1", true, 2147483647, 1},
        {"PROGRESS:3\n", false, 0, 0},
        {"PROGRESS:3 /10\n", false, 0, 0},
        {"PROGRESS:3/\n", false, 0, 0},
        {"progress:3/10\n", false, 0, 0},
        {" PROGRESS:3/10\n", false, 0, 0},
        {"PROGRESS:2147483648/1", false, 0, 0},
        {"PROGRESS:1/99999999999999999999", false, 0, 0},
    };
    for (const auto& c : cases) {
        int32_t done = 0;
        int32_t total = 0;
        EXPECT_EQ(AudioToolManager::parseProgress(c.chunk, done, total), c.progress) << c.chunk;
        if (c.progress) {
            EXPECT_EQ(done, c.done) << c.chunk;
            EXPECT_EQ(total, c.total) << c.chunk;
        }
    }
}

TEST_F(AudioToolManagerTest, InstalledOnlyAsAnExecutableRegularFileUnderHome) {
    namespace fs = std::filesystem;
    EXPECT_FALSE(AudioToolManager::isInstalled());  // nothing there yet
    fs::create_directories(tool.toolPath());        // a folder of that name
    EXPECT_EQ(AudioToolManager::getToolPath(), "");
    fs::remove(tool.toolPath());
    tool.install(fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(AudioToolManager::getToolPath(), "");
    tool.install(fs::perms::owner_all);
    EXPECT_EQ(AudioToolManager::getToolPath(), tool.toolPath());
    {
        ScopedEnvironment noHome("HOME", nullptr);
        EXPECT_FALSE(AudioToolManager::isInstalled());
    }
    ScopedEnvironment emptyHome("HOME", "");
    EXPECT_FALSE(AudioToolManager::isInstalled());
}

// Every kind of job, with an audio path that a shell would take apart: it
// arrives as one argument, byte for byte.
TEST_F(AudioToolManagerTest, CommandLineOfEachJob) {
    tool.install();
    const std::string audio = "-odd name 'q' \"dq\" $HOME;rm x `id` \\ *.wav";
    const struct {
        std::string extra;
        std::vector<std::string> expected;
    } cases[] = {
        {AudioToolManager::jobArguments(Job::Analysis), {"--input", audio}},
        {AudioToolManager::jobArguments(Job::StemAnalysis),
         {"--input", audio, "--analyze-stems", "--incremental"}},
        {AudioToolManager::jobArguments(Job::StemExtraction, 0),
         {"--input", audio, "--stems", "--model", "htdemucs_6s"}},
        {AudioToolManager::jobArguments(Job::StemExtraction, 1),
         {"--input", audio, "--stems", "--model", "htdemucs_ft"}},
        {"  --a\t--b  ", {"--input", audio, "--a", "--b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        AudioToolManager manager;
        JobReport report;
        launch(manager, report, audio, c.extra);
        EXPECT_TRUE(report.result());
        EXPECT_EQ(tool.recordedArguments(), c.expected);
    }
    std::string joined = tool.toolPath() + " --input " + audio;
    EXPECT_TRUE(log->contains("[INFO] AudioToolManager: launching: " + joined + "\n")) << log->text();
}

TEST_F(AudioToolManagerTest, ProgressLinesReachTheCallback) {
    tool.install();
    FakeAudioTool::set("FAKE_TOOL_OUTPUT", "loading\\nPROGRESS:1/4\\nPROGRESS:3\\nprogress:3/10\\n");
    FakeAudioTool::set("FAKE_TOOL_STDERR", "PROGRESS:3/10 extra\\n");
    AudioToolManager manager;
    JobReport report;
    launch(manager, report, tool.file("a.wav"));
    EXPECT_TRUE(report.result());
    const std::vector<std::pair<int32_t, int32_t>> expected = {{1, 4}, {3, 10}};
    EXPECT_EQ(report.progress, expected);
    EXPECT_TRUE(log->contains("[INFO] AudioToolManager: complete\n"));
}

TEST_F(AudioToolManagerTest, SilentSuccessCallsNoProgress) {
    tool.install();
    AudioToolManager manager;
    JobReport report;
    launch(manager, report, tool.file("a.wav"));
    EXPECT_TRUE(report.result());
    EXPECT_TRUE(report.progress.empty());
}

// The tool's standard input is /dev/null, and a descriptor that this process
// opened without close-on-exec does not reach it.
TEST_F(AudioToolManagerTest, ToolInheritsNoDescriptor) {
    tool.install();
    const std::string marker = tool.file("marker.txt");
    writeFile(marker, "x");
    const int fd = open(marker.c_str(), O_RDONLY);  // deliberately inheritable
    ASSERT_GE(fd, 0);
    AudioToolManager manager;
    JobReport report;
    launch(manager, report, tool.file("a.wav"));
    EXPECT_TRUE(report.result());
    close(fd);
    EXPECT_EQ(readFile(tool.recordFolder() + "/stdin"), "/dev/null\n");
    const std::string fds = readFile(tool.recordFolder() + "/fds");
    EXPECT_FALSE(fds.empty());
    EXPECT_EQ(fds.find("marker.txt"), std::string::npos) << fds;
}

// The failure line holds the whole output on one line: every control byte
// in it (line ends, NUL, escape sequences, DEL) is written as \xNN, other
// bytes as they are.
TEST_F(AudioToolManagerTest, FailuresReportFalseWithTheOutput) {
    tool.install();
    const struct {
        const char* output;
        const char* exitStatus;
        const char* signal;
        const char* line;
    } cases[] = {
        {"out\\n", "3", "", "[ERROR] AudioToolManager: failed (exit 3): out\\x0Aerr\\x0A\n"},
        {"out\\n", "0", "KILL", "[ERROR] AudioToolManager: failed (signal 9): out\\x0Aerr\\x0A\n"},
        {"out\\n", "0", "TERM", "[ERROR] AudioToolManager: failed (signal 15): out\\x0Aerr\\x0A\n"},
        {"a\\0b\\n", "1", "", "[ERROR] AudioToolManager: failed (exit 1): a\\x00b\\x0Aerr\\x0A\n"},
        {"\\033[31mr\xC3\xA9"
         "d\\r\\t\\177\\n[ERROR] forged\\n",
         "2", "",
         "[ERROR] AudioToolManager: failed (exit 2): \\x1B[31mr\xC3\xA9"
         "d\\x0D\\x09\\x7F\\x0A[ERROR] "
         "forged\\x0Aerr\\x0A\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        FakeAudioTool::set("FAKE_TOOL_OUTPUT", c.output);
        FakeAudioTool::set("FAKE_TOOL_STDERR", "err\\n");
        FakeAudioTool::set("FAKE_TOOL_EXIT", c.exitStatus);
        FakeAudioTool::set("FAKE_TOOL_SIGNAL", c.signal);
        AudioToolManager manager;
        JobReport report;
        log->next();
        launch(manager, report, tool.file("a.wav"));
        EXPECT_FALSE(report.result());
        EXPECT_TRUE(log->contains(c.line)) << log->text();
    }
}

// A tool that prints far more than is kept: the failure line holds its last
// bytes only. A line longer than a chunk arrives as several chunks, and only
// the first begins with the progress pair.
TEST_F(AudioToolManagerTest, CollectedOutputIsBounded) {
    tool.install();
    std::string big;
    for (int i = 0; i < 15000; ++i) big += "line\\n";
    FakeAudioTool::set("FAKE_TOOL_OUTPUT", big + "PROGRESS:1/2" + std::string(600, 'x') + "\\nLAST\\n");
    FakeAudioTool::set("FAKE_TOOL_EXIT", "1");
    AudioToolManager manager;
    JobReport report;
    launch(manager, report, tool.file("a.wav"));
    EXPECT_FALSE(report.result());
    const std::string text = log->text();
    const std::string prefix = "[ERROR] AudioToolManager: failed (exit 1): ";
    const std::size_t at = text.find(prefix);
    ASSERT_NE(at, std::string::npos);
    // The line ends at the log's own line end; its line feeds are escaped.
    std::string kept = text.substr(at + prefix.size(), text.find('\n', at) - at - prefix.size());
    for (std::size_t lf = kept.find("\\x0A"); lf != std::string::npos; lf = kept.find("\\x0A", lf + 1))
        kept.replace(lf, 4, "\n");
    EXPECT_EQ(kept.size(), AudioToolManager::kMaxCollectedOutput);
    EXPECT_EQ(kept.substr(kept.size() - 5), "LAST\n");
    EXPECT_EQ(report.progress.size(), 1u);  // the first 511 bytes begin with a progress pair
}

// A reader slower than the tool loses nothing the tool wrote: the tool
// writes half again what the pipe holds and ends with most of it unread,
// each progress line keeping the reader 5 ms; also when a process the tool
// left behind keeps the output open and writing.
TEST_F(AudioToolManagerTest, ASlowReaderLosesNothingTheToolWrote) {
    tool.install();
    constexpr int32_t kLines = 192;  // of 500 bytes
    std::string output;
    for (int32_t n = 1; n <= kLines; ++n) {
        const std::string line = "PROGRESS:" + std::to_string(n) + "/" + std::to_string(kLines) + " ";
        output += line + std::string(499 - line.size(), '.') + "\\n";
    }
    FakeAudioTool::set("FAKE_TOOL_OUTPUT", output);
    for (const char* leave : {"", "writer"}) {
        SCOPED_TRACE(std::string("left behind: ") + leave);
        std::filesystem::remove(tool.recordFolder() + "/left");
        FakeAudioTool::set("FAKE_TOOL_LEAVE", leave);
        AudioToolManager manager;
        JobReport report;
        report.progressDelay = std::chrono::milliseconds(5);
        launch(manager, report, tool.file("a.wav"));
        EXPECT_TRUE(report.result());
        ASSERT_EQ(report.progress.size(), static_cast<size_t>(kLines));
        for (int32_t n = 1; n <= kLines; ++n) EXPECT_EQ(report.progress[n - 1].first, n);
        if (*leave) {
            EXPECT_TRUE(FakeAudioTool::hasEnded(tool.leftPid()));
        }
    }
}

TEST_F(AudioToolManagerTest, NotInstalledFailsOnTheCallingThread) {
    AudioToolManager manager;
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id calledOn;
    bool result = true;
    manager.launchAsync(tool.file("a.wav"), "", "", nullptr, [&](bool success) {
        calledOn = std::this_thread::get_id();
        result = success;
    });
    EXPECT_FALSE(result);
    EXPECT_EQ(calledOn, caller);
    EXPECT_FALSE(manager.isRunning());
    EXPECT_TRUE(log->contains("[ERROR] AudioToolManager: korvane_audio not installed\n"));
}

// A tool that cannot start: the line names the system's reason.
TEST_F(AudioToolManagerTest, ToolThatCannotStart) {
    std::filesystem::create_directories(std::filesystem::path(tool.toolPath()).parent_path());
    const std::pair<std::string, const char*> cases[] = {
        {"#!/nonexistent/interpreter\n", "No such file or directory"},
        {"#!" + tool.recordFolder() + "\n", "Permission denied"},  // a folder as the interpreter
    };
    for (const auto& [script, reason] : cases) {
        SCOPED_TRACE(script);
        writeFile(tool.toolPath(), script);
        std::filesystem::permissions(tool.toolPath(), std::filesystem::perms::owner_all);
        AudioToolManager manager;
        JobReport report;
        log->next();
        launch(manager, report, tool.file("a.wav"));
        EXPECT_FALSE(report.result());
        EXPECT_TRUE(log->contains("[ERROR] AudioToolManager: could not start '" + tool.toolPath() +
                                  "': " + reason + "\n"))
            << log->text();
    }
}

// Cancelling, destroying the runner and a second launch all end a running
// tool within the grace of SIGTERM, also one that ignores SIGTERM and one
// that has closed its output and works on: no hang, no success reported, no
// zombie, no leaked descriptor.
TEST_F(AudioToolManagerTest, EndingARunningJob) {
    tool.install();
    FakeAudioTool::set("FAKE_TOOL_SLEEP", "20");
    FakeAudioTool::set("FAKE_TOOL_OUTPUT", "PROGRESS:1/4\\n");
    enum class Ending { Cancel, Destroy, Relaunch };
    const struct {
        Ending ending;
        bool ignoreTerm;
        bool closeOutput;
    } cases[] = {
        {Ending::Cancel, false, false}, {Ending::Cancel, true, false},    {Ending::Destroy, false, false},
        {Ending::Destroy, true, false}, {Ending::Relaunch, false, false}, {Ending::Cancel, false, true},
        {Ending::Cancel, true, true},   {Ending::Destroy, false, true},   {Ending::Relaunch, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.ending)) + (c.ignoreTerm ? " ignoring TERM" : "") +
                     (c.closeOutput ? " output closed" : ""));
        FakeAudioTool::set("FAKE_TOOL_IGNORE_TERM", c.ignoreTerm ? "1" : "0");
        FakeAudioTool::set("FAKE_TOOL_CLOSE_OUTPUT", c.closeOutput ? "1" : "0");
        std::filesystem::remove(tool.recordFolder() + "/pid");
        const int descriptors = openDescriptorCount();
        log->next();
        JobReport report;
        pid_t firstPid = 0;
        std::chrono::steady_clock::time_point started;
        {
            auto manager = std::make_unique<AudioToolManager>();
            launch(*manager, report, tool.file("a.wav"));
            ASSERT_TRUE(tool.waitForStart());
            firstPid = tool.recordedPid();
            // The progress line has been read: the tool is past its output.
            for (int i = 0; i < 500 && report.progressCount() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_EQ(report.progressCount(), 1u);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_TRUE(manager->isRunning());
            started = std::chrono::steady_clock::now();
            if (c.ending == Ending::Cancel) {
                manager->cancel();
                EXPECT_FALSE(manager->isRunning());
            } else if (c.ending == Ending::Relaunch) {
                FakeAudioTool::set("FAKE_TOOL_SLEEP", "0");
                JobReport second;
                launch(*manager, second, tool.file("b.wav"));
                EXPECT_TRUE(second.result());
                FakeAudioTool::set("FAKE_TOOL_SLEEP", "20");
            }
        }
        EXPECT_LT(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                .count(),
            4000);
        EXPECT_FALSE(report.result());
        EXPECT_TRUE(FakeAudioTool::isGone(firstPid));
        EXPECT_EQ(openDescriptorCount(), descriptors);
        EXPECT_TRUE(log->contains("[INFO] AudioToolManager: cancelled\n"));
    }
}

// A tool that leaves a process behind in its group and exits: the job ends
// with the tool's own status, soon, even while the process left behind keeps
// writing to the output, and that process does not outlive the job, even
// when it ignores SIGTERM. The runner takes the next job at once.
TEST_F(AudioToolManagerTest, WhatTheToolLeavesBehindEndsWithTheJob) {
    tool.install();
    const struct {
        const char* leave;
        const char* exitStatus;
        bool ignoreTerm;
        bool success;
    } cases[] = {
        {"writer", "0", false, true}, {"writer", "3", false, false}, {"writer", "0", true, true},
        {"silent", "0", false, true}, {"silent", "0", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.leave) + " exit " + c.exitStatus + (c.ignoreTerm ? " ignoring TERM" : ""));
        std::filesystem::remove(tool.recordFolder() + "/left");
        FakeAudioTool::set("FAKE_TOOL_LEAVE", c.leave);
        FakeAudioTool::set("FAKE_TOOL_EXIT", c.exitStatus);
        FakeAudioTool::set("FAKE_TOOL_IGNORE_TERM", c.ignoreTerm ? "1" : "0");
        AudioToolManager manager;
        JobReport report;
        const auto started = std::chrono::steady_clock::now();
        launch(manager, report, tool.file("a.wav"));
        if (report.completed.wait_for(seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the job did not end";
            manager.cancel();
            continue;
        }
        EXPECT_EQ(report.completed.get(), c.success);
        EXPECT_LT(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                .count(),
            4000);
        const pid_t left = tool.leftPid();
        ASSERT_GT(left, 0);
        EXPECT_TRUE(FakeAudioTool::hasEnded(left));

        FakeAudioTool::set("FAKE_TOOL_LEAVE", "");
        FakeAudioTool::set("FAKE_TOOL_EXIT", "0");
        JobReport next;
        launch(manager, next, tool.file("b.wav"));
        EXPECT_TRUE(next.result());
    }
}

// A cancel that comes while a finished job's process group is being ended
// (the tool has exited 0; what it left behind survives SIGTERM until the
// SIGKILL kTerminateGrace later) still ends the job as cancelled. The cancel
// follows the SIGTERM that the process left behind notes.
TEST_F(AudioToolManagerTest, CancelWhileTheGroupIsEndedReportsFalse) {
    tool.install();
    FakeAudioTool::set("FAKE_TOOL_LEAVE", "stubborn");
    AudioToolManager manager;
    JobReport report;
    launch(manager, report, tool.file("a.wav"));
    const std::string termNoted = tool.recordFolder() + "/left_term";
    for (int i = 0; i < 1000 && !std::filesystem::exists(termNoted); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(std::filesystem::exists(termNoted)) << "the group's end did not begin";
    ASSERT_NE(report.completed.wait_for(seconds(0)), std::future_status::ready)
        << "the job had ended before the cancel";
    log->next();
    manager.cancel();
    EXPECT_FALSE(report.result());
    EXPECT_TRUE(log->contains("[INFO] AudioToolManager: cancelled\n")) << log->text();
    EXPECT_TRUE(FakeAudioTool::hasEnded(tool.leftPid()));
}

}  // namespace
