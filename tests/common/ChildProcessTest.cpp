// Child processes started from an argument list, and the URL opener.

#include "common/ChildProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "RecordArgs.h"
#include "TestFiles.h"
#include "common/DesktopLinks.h"

namespace {

// Arguments that a shell would split, expand or run, passed through as they are.
const std::vector<std::string> kAwkwardArguments = {
    "/home/a user/My Audio/track 01.wav",
    "-rf",
    "--input",
    "it's \"quoted\"",
    "a;b && c | d > /tmp/x",
    "$(touch /tmp/va_never) `id` $HOME *",
    "line one\nline two\ttab",
    "",
    "\xff\xfe latin1 \xe9",
};

// Gives each test a folder of its own and points the recording program, through
// RECORD_ARGS_OUTPUT, at a file in it. The members are built in the order written: record needs
// scratch, and output needs record, so moving one of them up would read an unbuilt object.
class ChildProcessTest : public ::testing::Test {
  protected:
    TempFolder scratch;
    std::string record = scratch.file("record");
    ScopedEnvironment output{"RECORD_ARGS_OUTPUT", record.c_str()};
    ScopedEnvironment status{"RECORD_ARGS_EXIT", nullptr};
};

TEST_F(ChildProcessTest, ArgumentsArriveByteForByteWithNullInputAndNoInheritedDescriptors) {
    // A descriptor of the host's without close-on-exec must not reach the child.
    const int leaked = open("/dev/null", O_RDONLY);
    // Numbers 0 to 2 are the standard streams, which the child has anyway. Only a descriptor from
    // 3 up would show as an extra entry in the child's list, and a failed open gives -1.
    ASSERT_GE(leaked, 3);
    // The program itself is element 0 and is recorded too, so the whole vector can be compared
    // with what arrived.
    std::vector<std::string> argv = {recordArgsProgram()};
    argv.insert(argv.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());
    std::string error;
    EXPECT_TRUE(runChildProcess(argv, error)) << error;
    // Closed only after the run, since it has to be open at the moment the child starts.
    close(leaked);

    const RecordedStart start = readRecordedStart(record);
    ASSERT_TRUE(start.found);
    EXPECT_EQ(start.args, argv);
    // No bytes means that the child met the end of its input at once and did not read from the
    // host's.
    EXPECT_EQ(start.stdinBytes, 0);
    EXPECT_EQ(start.fds, "0,1,2");
}

TEST_F(ChildProcessTest, FailuresSayWhy) {
    struct Case {
        std::vector<std::string> argv;
        const char* exitStatus;
        std::string error;
    };
    // The first program runs and fails by its status: "3" gives "ended with exit status 3". The
    // others fail before a program runs. In the last one the length 3 keeps the whole string; made
    // from the literal alone, it would stop at the NUL and be a plain "a". The message counts the
    // program as argument 0.
    const std::vector<Case> cases = {
        {{recordArgsProgram(), "x"}, "3", "'" + recordArgsProgram() + "' ended with exit status 3"},
        {{"va-no-such-program"}, nullptr, "could not start 'va-no-such-program': No such file or directory"},
        {{scratch.file("missing/opener")},
         nullptr,
         "could not start '" + scratch.file("missing/opener") + "': No such file or directory"},
        {{}, nullptr, "could not start a program: no program given"},
        // An argument cannot carry a NUL byte: it is refused, not cut short.
        {{recordArgsProgram(), std::string("a\0b", 3)},
         nullptr,
         "could not start '" + recordArgsProgram() + "': argument 1 holds a NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        ScopedEnvironment exit("RECORD_ARGS_EXIT", c.exitStatus);
        // A new string for each case, so a message left by an earlier one cannot pass for this
        // one's.
        std::string error;
        EXPECT_FALSE(runChildProcess(c.argv, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(ChildProcessTest, PipesCarryTheOutputUntilTheChildEnds) {
    // The recording program writes "out" to standard output and "err" to standard error. Pipe
    // joins both into one stream, while PipeOutputOnly leaves the second out.
    const std::vector<std::pair<ChildProcess::Output, std::string>> cases = {
        {ChildProcess::Output::Pipe, "outerr"},
        {ChildProcess::Output::PipeOutputOnly, "out"},
    };
    for (const auto& [mode, expected] : cases) {
        SCOPED_TRACE(expected);
        ChildProcess child;
        std::string error;
        ASSERT_TRUE(child.start({recordArgsProgram()}, mode, error)) << error;
        ASSERT_GE(child.outputDescriptor(), 3);
        // Close-on-exec keeps the host's read end out of other programs that it starts while this
        // child runs.
        EXPECT_NE(fcntl(child.outputDescriptor(), F_GETFD) & FD_CLOEXEC, 0);
        std::string text;
        char buffer[64];
        // read returns 0 only once no write end is open, so the loop ends with the child. A write
        // end kept by the parent would make it block for ever.
        for (ssize_t n; (n = read(child.outputDescriptor(), buffer, sizeof buffer)) > 0;)
            text.append(buffer, n);
        EXPECT_EQ(text, expected);
        // Called after the pipe is drained: a child that fills a pipe nobody reads blocks in its
        // write and would never end.
        const ChildProcess::ExitStatus status = child.wait();
        EXPECT_TRUE(status.success()) << status.describe();
        EXPECT_FALSE(child.running());
        EXPECT_EQ(child.outputDescriptor(), -1);
        // The write end was the child's only: the parent kept none open.
        EXPECT_EQ(readRecordedStart(record).fds, "0,1,2");
    }
}

TEST_F(ChildProcessTest, ASignalledChildReportsTheSignal) {
    ChildProcess child;
    std::string error;
    // The sleep is far longer than the test needs, so only the signal can explain the child's end.
    ASSERT_TRUE(child.start({"sleep", "30"}, ChildProcess::Output::Discard, error)) << error;
    EXPECT_TRUE(child.signal(SIGTERM));
    const ChildProcess::ExitStatus status = child.wait();
    EXPECT_FALSE(status.exited);
    EXPECT_EQ(status.describe(), "killed by signal 15");
    // After wait has collected the child, its pid may be given to another process, so signal has
    // to refuse.
    EXPECT_FALSE(child.signal(SIGTERM));  // nothing runs any more
}

// A child in a group of its own that ignores SIGTERM and has started a
// grandchild: terminate ends both after the grace, and reading meanwhile
// times out rather than blocking.
TEST_F(ChildProcessTest, TerminateEndsTheWholeGroup) {
    ChildProcess child;
    std::string error;
    // The empty trap makes the shell ignore SIGTERM, and the sleep inherits that. The echo hands
    // over the grandchild's pid, and the final wait keeps the shell alive beside it.
    ASSERT_TRUE(child.start({"/bin/sh", "-c", "trap '' TERM; sleep 30 & echo $!; wait"},
                            ChildProcess::Output::Pipe, error, ChildProcess::Group::Own))
        << error;
    // A process group is numbered after its leader, so equal numbers mean that the child leads a
    // group of its own.
    EXPECT_EQ(getpgid(child.pid()), child.pid());
    std::string text;
    char buffer[64];
    std::size_t got = 0;
    // Reads on until the newline, because one read may bring only part of the number: "12" and
    // then "34\n" must give 1234, not 12. Anything other than Data, such as ten seconds of
    // silence, ends the loop.
    while (text.find('\n') == std::string::npos &&
           child.read(buffer, sizeof buffer, got, std::chrono::seconds(10)) == ChildProcess::ReadResult::Data)
        text.append(buffer, got);
    const pid_t grandchild = std::atoi(text.c_str());
    // atoi gives 0 for text without a number, and kill with pid 0 would address the test's own
    // process group.
    ASSERT_GT(grandchild, 0) << text;
    EXPECT_EQ(child.read(buffer, sizeof buffer, got, std::chrono::milliseconds(20)),
              ChildProcess::ReadResult::Timeout);
    EXPECT_FALSE(child.hasEnded());

    const auto started = std::chrono::steady_clock::now();
    const ChildProcess::ExitStatus status = child.terminate(std::chrono::milliseconds(200));
    // SIGTERM is ignored, so the full grace has to pass before signal 9 is sent. Only the lower
    // bound is checked, as a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    EXPECT_EQ(status.describe(), "killed by signal 9");
    EXPECT_FALSE(child.running());
    EXPECT_TRUE(child.hasEnded());
    // The grandchild was killed as well: gone, or a zombie until its new
    // parent reaps it.
    auto dead = [grandchild] {
        // Signal 0 delivers nothing and only asks whether the process can be signalled.
        if (kill(grandchild, 0) != 0) return true;
        const std::string stat = readFile("/proc/" + std::to_string(grandchild) + "/stat");
        // The line reads like "1234 (sleep) Z 1 ...". The name in brackets may itself hold a ')',
        // so the last one is taken, and the state letter stands two characters after it. An empty
        // read, when the process vanished in between, finds no ')' and counts as not dead yet.
        const std::size_t close = stat.rfind(')');
        return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
    };
    // The new parent reaps in its own time, so the state is polled for up to ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!dead() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(dead());
}

TEST_F(ChildProcessTest, UrlOpenerGetsTheAddressAsItsOnlyArgument) {
    LogCapture log;
    ScopedEnvironment opener(DesktopLinks::kUrlOpenerVariable, recordArgsProgram().c_str());
    // A shell in between would split this at the blank, end the command at the semicolon and run
    // id.
    const std::string url = "https://example.org/a b;c'd\"e?x=-1&y=$(id)";
    EXPECT_TRUE(DesktopLinks::openUrl(url));
    const RecordedStart start = readRecordedStart(record);
    ASSERT_TRUE(start.found);
    EXPECT_EQ(start.args, (std::vector<std::string>{recordArgsProgram(), url}));
    EXPECT_TRUE(log.contains("[INFO] Opening URL: " + url + "\n")) << log.text();

    ScopedEnvironment missing(DesktopLinks::kUrlOpenerVariable, "va-no-such-opener");
    EXPECT_FALSE(DesktopLinks::openUrl("https://example.org/"));
    EXPECT_TRUE(
        log.contains("[ERROR] Failed to open URL 'https://example.org/': could not start "
                     "'va-no-such-opener': No such file or directory\n"))
        << log.text();
}

TEST(DesktopLinksTest, SettingsComeFromTheEnvironmentOrTheDefaults) {
    {
        // All three are overridden, so that settings in the environment of the test run cannot
        // change the result.
        ScopedEnvironment help(DesktopLinks::kHelpPageUrlVariable, nullptr);
        ScopedEnvironment tool(DesktopLinks::kAudioToolDownloadUrlVariable, nullptr);
        ScopedEnvironment opener(DesktopLinks::kUrlOpenerVariable, nullptr);
        EXPECT_EQ(DesktopLinks::helpPageUrl(), DesktopLinks::kHelpPageUrl);
        EXPECT_EQ(DesktopLinks::audioToolDownloadUrl(), DesktopLinks::kAudioToolDownloadUrl);
        EXPECT_EQ(DesktopLinks::urlOpener(), "xdg-open");
    }
    {
        // An empty page turns its button off; an empty opener keeps the default.
        ScopedEnvironment help(DesktopLinks::kHelpPageUrlVariable, "");
        ScopedEnvironment tool(DesktopLinks::kAudioToolDownloadUrlVariable, "file:///opt/tool.html");
        ScopedEnvironment opener(DesktopLinks::kUrlOpenerVariable, "");
        EXPECT_EQ(DesktopLinks::helpPageUrl(), "");
        EXPECT_EQ(DesktopLinks::audioToolDownloadUrl(), "file:///opt/tool.html");
        EXPECT_EQ(DesktopLinks::urlOpener(), "xdg-open");
    }
}

}  // namespace
