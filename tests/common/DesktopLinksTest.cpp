// The desktop's file chooser, replaced by a small script that records its
// arguments and answers as the chooser would.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "RecordArgs.h"
#include "TestFiles.h"
#include "common/DesktopLinks.h"

namespace {

// Prints $ANSWER (when set) and exits with $STATUS; records its arguments,
// one a line, in $RECORD.
constexpr const char* kFakeChooser = R"(#!/bin/sh
for a in "$@"; do printf '%s\n' "$a"; done > "$RECORD"
[ -n "$ANSWER" ] && printf '%s\n' "$ANSWER"
exit "$STATUS"
)";

TEST(DesktopLinksTest, FileChooserGetsOneArgumentEachAndAnswersWithThePath) {
    TempFolder folder;
    const std::string chooser = folder.file("chooser");
    writeFile(chooser, kFakeChooser);
    // The script is started as a program of its own, so it needs the execute right.
    ASSERT_EQ(chmod(chooser.c_str(), 0755), 0);
    const std::string record = folder.file("record");
    ScopedEnvironment program(DesktopLinks::kFileChooserVariable, chooser.c_str());
    ScopedEnvironment recordPath("RECORD", record.c_str());

    struct Case {
        const char* answer;
        const char* status;
        std::optional<std::string> expected;
        std::string logged;  // empty when no ERROR line is expected
    };
    // The first answer holds blanks, quotes, a semicolon and a '$', and must come back unchanged,
    // without the newline that the script's printf adds. Status 1 with no answer is a quiet
    // cancel; status 5 gives no path either but is logged.
    const std::vector<Case> cases{
        {"/tmp/My Songs/-take 'one'; $x.wav", "0", "/tmp/My Songs/-take 'one'; $x.wav", ""},
        {nullptr, "1", std::nullopt, ""},  // cancelled
        {nullptr, "5", std::nullopt, "[ERROR] File chooser failed: '" + chooser + "' ended with exit status 5"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so an ERROR line from one cannot count in the next.
        LogCapture log;
        ScopedEnvironment answer("ANSWER", c.answer);
        ScopedEnvironment status("STATUS", c.status);
        EXPECT_EQ(DesktopLinks::chooseFile("Select Audio File", "Audio Files (wav, json)", {"*.wav", "*.json"}),
                  c.expected);
        // The script truncates its record on each run, so these are this call's arguments alone.
        // One split at a blank would show as an extra line. The patterns are joined by blanks
        // after the label and a bar.
        EXPECT_EQ(splitLines(readFile(record)),
                  (std::vector<std::string>{"--file-selection", "--title=Select Audio File",
                                            "--file-filter=Audio Files (wav, json) | *.wav *.json"}));
        if (!c.logged.empty())
            EXPECT_TRUE(log.contains(c.logged)) << log.text();
        else
            EXPECT_FALSE(log.contains("[ERROR]")) << log.text();
    }
}

TEST(DesktopLinksTest, MissingFileChooserIsAnErrorLineNotAFailureOfTheHost) {
    LogCapture log;
    ScopedEnvironment program(DesktopLinks::kFileChooserVariable, "/nonexistent/chooser");
    // The caller gets the same empty result as for a cancel; only the log tells the two apart.
    EXPECT_EQ(DesktopLinks::chooseFile("Select Audio File", "Audio", {"*.wav"}), std::nullopt);
    EXPECT_TRUE(log.contains("[ERROR] File chooser failed: could not start '/nonexistent/chooser'")) << log.text();
}

}  // namespace
