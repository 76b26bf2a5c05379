/*
 * Runs real loggers against files in a temporary folder and reads the results back from disk. The
 * folder has to be set before the effect name, because setting the name opens the file, shifts
 * older logs to ".1" and ".2" and writes four header lines. The body helper strips that header, so
 * that a test compares only its own lines. Lines are buffered, so reading them back needs a flush,
 * an ERROR line or the end of the logger first. The rotation tests also depend on the exact number
 * of lines written, since the size is tested only at each hundredth.
 */
#include "common/Logger.h"

#include "TestFiles.h"
#include "TurkishLocale.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// 2 * 1024 * 1024, the "2 MB" of the header line. It has to equal the logger's own limit, because
// the rotation tests fill the file to the exact byte.
constexpr long kMaxSize = 2097152;
const char* const kName = "velkon_test";

// A logger of its own writing into a private folder; never the global logger
// and never /tmp/velkon_ash_plugin_log.txt.
class LoggerTest : public ::testing::Test {
  protected:
    // A fatal failure here skips the test body. With an empty path, logDirectory() would be "/"
    // and the logs would go to the root folder.
    void SetUp() override { ASSERT_FALSE(folder.path().empty()); }

    // Makes the logger at a level and opens its file (the level is set first,
    // so no "Debug level" line is written).
    std::unique_ptr<Logger> open(LogLevel level) {
        // Held by pointer, so that a test can end the logger early and read what its destructor
        // wrote.
        auto logger = std::make_unique<Logger>();
        logger->setLogDirectory(logDirectory());
        logger->setDebugLevel(level);
        logger->setEffectName(kName);
        return logger;
    }
    // The logger takes its folder with the trailing '/'.
    std::string logDirectory() const { return folder.path() + "/"; }
    std::string logPath() const { return folder.file(std::string(kName) + "_plugin_log.txt"); }
    // The log's lines after the four header lines.
    std::vector<std::string> body() const {
        std::vector<std::string> lines = splitLines(readFile(logPath()));
        EXPECT_GE(lines.size(), 4u);
        // The check above reports a short file but does not stop, so the minimum keeps the erase
        // inside the vector.
        lines.erase(lines.begin(), lines.begin() + std::min<size_t>(4, lines.size()));
        return lines;
    }
    // Uses lstat, so a symbolic link gives its own size and not that of its target. A path that
    // cannot be examined gives -1.
    long fileSize(const std::string& path) const {
        struct stat info;
        return lstat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
    }
    // Writes `lines` INFO lines so that the file ends exactly at byte `end`.
    void fillTo(Logger& logger, long end, int lines) {
        // Lines still in the buffer are missing from the size on disk, so they are written out
        // before it is measured.
        logger.flush();
        const long shortLine = 9;  // "[INFO] a\n"
        // The length of the last line's text. The 8 is "[INFO] " and the newline. With a header of
        // 150 bytes, 99 lines and an end of 2097152, the 98 short lines take 882 bytes, which
        // leaves 2097152 - 150 - 882 - 8 = 2096112.
        const long last = end - fileSize(logPath()) - (lines - 1) * shortLine - 8;
        // Negative when the file is already too long for the wanted end; the cast to size_t below
        // would then ask for a huge string.
        ASSERT_GE(last, 0);
        for (int i = 0; i < lines - 1; ++i) logger.logMessage(LOG_INFO, "a");
        logger.logMessage(LOG_INFO, "%s", std::string(static_cast<size_t>(last), 'b').c_str());
        logger.flush();
        ASSERT_EQ(fileSize(logPath()), end);
    }

    TempFolder folder;
};

using Lines = std::vector<std::string>;

// True when line is prefix followed by a local time "YYYY-MM-DD hh:mm:ss".
bool isTimeLine(const std::string& line, const std::string& prefix) {
    const std::string shape = "dddd-dd-dd dd:dd:dd";
    // The length is compared first, which keeps the index in the loop below inside the line.
    if (line.size() != prefix.size() + shape.size() || line.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        // isdigit is undefined for negative values, which a plain char above 127 can have.
        const unsigned char c = static_cast<unsigned char>(line[prefix.size() + i]);
        if (shape[i] == 'd' ? !std::isdigit(c) : c != static_cast<unsigned char>(shape[i])) return false;
    }
    return true;
}

TEST_F(LoggerTest, LevelDecidesWhichLinesAreWritten) {
    const struct {
        LogLevel level;
        Lines expected;
    } cases[] = {
        {LOG_ERROR, {"[ERROR] e 1"}},
        {LOG_INFO, {"[ERROR] e 1", "[INFO] i 2"}},
        {LOG_DEBUG, {"[ERROR] e 1", "[INFO] i 2", "[DEBUG] d 3", "[DEBUG] short 4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        // Opening again moves the log of the previous case to a backup, so body() sees this case's
        // lines only.
        auto logger = open(c.level);
        logger->logMessage(LOG_ERROR, "e %d", 1);
        logger->logMessage(LOG_INFO, "i %d", 2);
        logger->logMessage(LOG_DEBUG, "d %d", 3);
        // The overload without a level logs at DEBUG, so this line appears in the last case alone.
        logger->logMessage("short %d", 4);
        logger->flush();
        EXPECT_EQ(body(), c.expected);
    }
}

TEST_F(LoggerTest, ErrorLinesAreFlushedAtOnceOthersOnlyOnFlush) {
    auto logger = open(LOG_DEBUG);
    logger->logMessage(LOG_INFO, "info");
    logger->logMessage("debug");
    // Both lines are still in the buffer, so the file holds nothing after its header.
    EXPECT_EQ(body(), Lines{});
    // The flush writes the whole buffer and not just this line, so the earlier two come out before
    // it, in order.
    logger->logMessage(LOG_ERROR, "error");
    EXPECT_EQ(body(), (Lines{"[INFO] info", "[DEBUG] debug", "[ERROR] error"}));
}

TEST_F(LoggerTest, ForkedChildDoesNotWriteTheParentsBufferedLinesAgain) {
    // A host forks without exec; parent and child share the file, and each
    // flushes its own copy of the buffer.
    auto logger = open(LOG_DEBUG);
    logger->logMessage("before the fork");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        logger->logMessage(LOG_ERROR, "child");  // an error line flushes
        // _exit runs no destructors or exit handlers, so the child adds no further line and does
        // not go on with the remaining tests.
        _exit(0);
    }
    int status = 0;
    // Waiting before the parent logs again fixes the order of the last two lines.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    logger->logMessage(LOG_ERROR, "parent");
    EXPECT_EQ(body(), (Lines{"[DEBUG] before the fork", "[ERROR] child", "[ERROR] parent"}));
}

TEST_F(LoggerTest, TextLevelsAreCaseInsensitiveAndWriteNoLine) {
    const struct {
        const char* text;
        Lines expected;  // after an INFO and a DEBUG line
    } cases[] = {
        {"debug", {"[INFO] i", "[DEBUG] d"}},
        {"DeBuG", {"[INFO] i", "[DEBUG] d"}},
        {"INFO", {"[INFO] i"}},
        {"Info", {"[INFO] i"}},
        {"error", {}},
        {"none", {}},
        {"", {}},
        {"verbose", {}},
        {"debug ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at DEBUG, so a text that is not recognised has to lower the level to pass;
        // leaving it unchanged would still write both lines. The blank in "debug " is enough to
        // make it unknown.
        auto logger = open(LOG_DEBUG);
        logger->setDebugLevel(std::string(c.text));
        logger->logMessage(LOG_INFO, "i");
        logger->logMessage(LOG_DEBUG, "d");
        logger->flush();
        EXPECT_EQ(body(), c.expected);
    }
}

class LoggerInTurkishLocale : public TurkishLocale {
  protected:
    TempFolder folder;
};

// Turkish lower case turns 'I' into a dotless i, so folding by the locale would not recognise
// "INFO". It would also turn the byte \xdd into 'i' and take that text for "info".
TEST_F(LoggerInTurkishLocale, TextLevelsFoldOnlyAsciiLetters) {
    const struct {
        const char* text;
        LogLevel expected;
    } cases[] = {
        {"INFO", LOG_INFO},
        {"Info", LOG_INFO},
        {"DEBUG", LOG_DEBUG},
        {"\xddNFO", LOG_ERROR},  // the Turkish dotted capital I is no 'i'
    };
    const std::string path = folder.file(std::string(kName) + "_plugin_log.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Logger logger;
        logger.setLogDirectory(folder.path() + "/");
        logger.setEffectName(kName);
        logger.setDebugLevel(std::string(c.text));
        logger.logMessage(LOG_INFO, "i");
        logger.logMessage(LOG_DEBUG, "d");
        // Logged last, because an ERROR line flushes the two before it and the file can then be
        // read at once.
        logger.logMessage(LOG_ERROR, "e");
        const std::string log = readFile(path);
        // Relies on the order of the levels: ERROR is below INFO, and INFO below DEBUG.
        EXPECT_EQ(log.find("[INFO] i\n") != std::string::npos, c.expected >= LOG_INFO);
        EXPECT_EQ(log.find("[DEBUG] d\n") != std::string::npos, c.expected >= LOG_DEBUG);
        EXPECT_NE(log.find("[ERROR] e\n"), std::string::npos);
    }
}

TEST_F(LoggerTest, EnumLevelWritesItsLineOnlyWithAFileAndFlushesIt) {
    Logger logger;
    logger.setLogDirectory(logDirectory());
    logger.setDebugLevel(LOG_INFO);  // no file yet: nothing to write, nothing created
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    logger.setEffectName(kName);
    logger.setDebugLevel(LOG_INFO);
    logger.setDebugLevel(LOG_DEBUG);
    // A number outside the enum counts as ERROR, which is why that line is expected twice. It is
    // written even though the level then in force is ERROR.
    logger.setDebugLevel(static_cast<LogLevel>(7));
    logger.setDebugLevel(LOG_ERROR);
    EXPECT_EQ(body(),
              (Lines{"Debug level: INFO", "Debug level: DEBUG", "Debug level: ERROR", "Debug level: ERROR"}));
}

TEST_F(LoggerTest, OpeningShiftsBackupsAndWritesTheHeader) {
    // Each run moves one place on: the log to ".1" and ".1" to ".2". The old ".2", run 1, is
    // dropped, as there is no third backup.
    writeFile(logPath(), "run 3\n");
    writeFile(logPath() + ".1", "run 2\n");
    writeFile(logPath() + ".2", "run 1\n");
    auto logger = open(LOG_INFO);
    EXPECT_EQ(readFile(logPath() + ".1"), "run 3\n");
    EXPECT_EQ(readFile(logPath() + ".2"), "run 2\n");
    EXPECT_FALSE(std::filesystem::exists(logPath() + ".3"));

    const Lines header = splitLines(readFile(logPath()));  // written and flushed at once
    ASSERT_EQ(header.size(), 4u);
    EXPECT_EQ(header[0], "=== velkon_test Plugin Session Started ===");
    EXPECT_TRUE(isTimeLine(header[1], "Session time: ")) << header[1];
    EXPECT_EQ(header[2], "Log file: " + logPath());
    EXPECT_EQ(header[3], "Max log size: 2 MB, backups: 2");
}

TEST_F(LoggerTest, FirstStartMakesNoBackups) {
    auto logger = open(LOG_INFO);
    EXPECT_FALSE(std::filesystem::exists(logPath() + ".1"));
    EXPECT_FALSE(std::filesystem::exists(logPath() + ".2"));
}

TEST_F(LoggerTest, SwitchingEffectsEndsTheOldFileWithTheSwitchLine) {
    auto logger = open(LOG_ERROR);
    logger->logMessage(LOG_INFO, "suppressed");
    // The same name again still counts as a switch: the old file gets its last line and becomes
    // ".1", and a new one is opened.
    logger->setEffectName(kName);
    const Lines old = splitLines(readFile(logPath() + ".1"));
    ASSERT_EQ(old.size(), 5u);
    // Written although the level is ERROR, which kept out the INFO line just before it.
    EXPECT_EQ(old[4], "[INFO] === Switching to new effect: velkon_test ===");
    EXPECT_EQ(splitLines(readFile(logPath())).size(), 4u);
}

// One byte below the limit leaves the file alone; reaching the limit rotates it.
TEST_F(LoggerTest, RotatesAtTheSizeCheckOfEveryHundredthLine) {
    const struct {
        long sizeAtCheck;
        bool rotated;
    } cases[] = {{kMaxSize - 1, false}, {kMaxSize, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sizeAtCheck);
        // Files left by the first case would be shifted along and confuse the backups of the
        // second.
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            std::filesystem::remove(entry.path());
        writeFile(logPath(), "previous run\n");
        auto logger = open(LOG_INFO);
        // 99 lines here make "trigger" the hundredth, the one at which the size is tested.
        fillTo(*logger, c.sizeAtCheck, 99);
        logger->logMessage(LOG_INFO, "trigger");
        logger->flush();
        const Lines current = splitLines(readFile(logPath()));
        if (!c.rotated) {
            EXPECT_EQ(current.back(), "[INFO] trigger");
            EXPECT_EQ(readFile(logPath() + ".1"), "previous run\n");
            continue;
        }
        // Three header lines and "trigger": the size is tested before the line is written, so that
        // line opens the new file instead of ending the old one.
        ASSERT_EQ(current.size(), 4u);
        EXPECT_EQ(current[0], "=== velkon_test Plugin Log Continued (rotation) ===");
        EXPECT_TRUE(isTimeLine(current[1], "Rotation time: ")) << current[1];
        EXPECT_EQ(current[2], "Previous log backed up to: " + logPath() + ".1");
        EXPECT_EQ(current[3], "[INFO] trigger");
        const Lines rotated = splitLines(readFile(logPath() + ".1"));
        // The size is taken before this line is added, so it is exactly the limit.
        EXPECT_EQ(rotated.back(), "[INFO] === Log rotation triggered (size: 2097152 bytes) ===");
        // Opening had already moved this text to ".1"; the rotation moves it one place further.
        EXPECT_EQ(readFile(logPath() + ".2"), "previous run\n");
    }
}

TEST_F(LoggerTest, SizeIsTestedOnlyAtEveryHundredthWrittenLine) {
    auto logger = open(LOG_INFO);
    // This line alone passes the limit, yet nothing rotates. With the 98 lines below, 99 are
    // written, and the 500 suppressed ones between do not bring the test nearer.
    logger->logMessage(LOG_INFO, "%s", std::string(kMaxSize, 'x').c_str());  // line 1: over the limit
    for (int i = 0; i < 500; ++i) logger->logMessage(LOG_DEBUG, "suppressed lines do not count");
    for (int i = 2; i <= 99; ++i) logger->logMessage(LOG_INFO, "line %d", i);
    EXPECT_FALSE(std::filesystem::exists(logPath() + ".1"));
    logger->logMessage(LOG_INFO, "line 100");
    EXPECT_TRUE(std::filesystem::exists(logPath() + ".1"));
    logger->flush();
    EXPECT_EQ(splitLines(readFile(logPath())).back(), "[INFO] line 100");
}

TEST_F(LoggerTest, UnopenableFolderTurnsLoggingOffUntilALaterOpenWorks) {
    Logger logger;
    logger.setDebugLevel(LOG_DEBUG);
    logger.setLogDirectory(folder.file("missing") + "/");
    logger.setEffectName(kName);
    // More than a hundred lines, so the count passes the point of the size test while no file is
    // open.
    for (int i = 0; i < 150; ++i) logger.logMessage(LOG_ERROR, "dropped");
    logger.setDebugLevel(LOG_INFO);
    logger.flush();
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

    logger.setLogDirectory(logDirectory());
    // Setting the name tries to open the file again, which is what brings logging back. The
    // dropped lines were not kept and do not turn up in it.
    logger.setEffectName(kName);
    logger.logMessage(LOG_ERROR, "kept");
    EXPECT_EQ(body(), Lines{"[ERROR] kept"});
}

TEST_F(LoggerTest, PlantedSymlinkIsNeverFollowed) {
    const std::string target = folder.file("precious.txt");
    writeFile(target, "precious\n");
    // Links stand at the log's own name and at both backup names, so the shifting meets them as
    // well as the opening.
    for (const char* suffix : {"", ".1", ".2"})
        ASSERT_EQ(symlink(target.c_str(), (logPath() + suffix).c_str()), 0);
    auto logger = open(LOG_INFO);
    logger->logMessage(LOG_ERROR, "line");
    // Destroying the logger writes its last line and closes the file, so the target is compared
    // after the last write.
    logger.reset();
    EXPECT_EQ(readFile(target), "precious\n");
    EXPECT_FALSE(std::filesystem::is_symlink(logPath()));
    EXPECT_EQ(body().front(), "[ERROR] line");
}

TEST_F(LoggerTest, ThreadsWriteWholeLines) {
    auto logger = open(LOG_INFO);
    // The total has to stay under the rotation limit, or early lines would move to a backup that
    // body() does not read. A line takes at most 52 bytes, and 16000 * 52 = 832000 is well below
    // 2097152.
    constexpr int kThreads = 8, kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < kLines; ++i)
                logger->logMessage(LOG_INFO, "thread %d line %d %s", t, i, "-------------------------");
        });
    for (std::thread& thread : threads) thread.join();
    logger.reset();

    std::set<std::pair<int, int>> seen;
    Lines lines = body();
    ASSERT_EQ(lines.back(), "[INFO] === Logger Destroyed ===");
    lines.pop_back();
    for (const std::string& line : lines) {
        int thread = -1, index = -1, end = 0;
        // %n stores how many characters were read and stays 0 if the match fails earlier. What
        // follows must be exactly the 25 dashes, so a line with another thread's text mixed in
        // fails.
        std::sscanf(line.c_str(), "[INFO] thread %d line %d %n", &thread, &index, &end);
        ASSERT_GT(end, 0) << line;
        ASSERT_EQ(line.substr(static_cast<size_t>(end)), std::string(25, '-')) << line;
        seen.emplace(thread, index);
    }
    EXPECT_EQ(lines.size(), size_t{kThreads * kLines});
    // The set drops repeats, so the full number in both means that no line was lost and none was
    // written twice.
    EXPECT_EQ(seen.size(), size_t{kThreads * kLines});
}

TEST_F(LoggerTest, DestructorLineDependsOnTheLevel) {
    for (LogLevel level : {LOG_ERROR, LOG_INFO, LOG_DEBUG}) {
        SCOPED_TRACE(level);
        open(level)->logMessage(LOG_ERROR, "last");  // the temporary logger is destroyed here
        // The closing line is an INFO line, so a logger at ERROR leaves it out.
        const Lines expected = level == LOG_ERROR ? Lines{"[ERROR] last"}
                                                  : Lines{"[ERROR] last", "[INFO] === Logger Destroyed ==="};
        EXPECT_EQ(body(), expected);
    }
}

// A thread that keeps logging while the process exits must not crash it:
// the global logger's exit work closes the file, later lines are dropped.
TEST_F(LoggerTest, GlobalLoggerSurvivesLoggingDuringExitDeathTest) {
    const std::string folderPath = logDirectory();
    // The block runs in a child process, so its exit does not end the test run, and the parent
    // then reads the log it left behind.
    EXPECT_EXIT(
        {
            Logger* logger = Logger::getInstance();
            logger->setLogDirectory(folderPath);
            logger->setDebugLevel(LOG_INFO);
            logger->setEffectName(kName);
            std::thread([logger] {
                // Never ends by itself, and the thread is detached, so it is still logging when
                // exit begins.
                for (;;) {
                    logger->logMessage(LOG_INFO, "worker");
                    std::this_thread::sleep_for(std::chrono::microseconds(10));
                }
            }).detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const Lines lines = body();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[INFO] === Logger Destroyed ===");
    // Stops before the closing line; i + 1 also avoids subtracting from an unsigned size. The
    // lines before it must be whole, so a worker line cut off by the exit would fail.
    for (size_t i = 0; i + 1 < lines.size(); ++i) ASSERT_EQ(lines[i], "[INFO] worker") << i;
}

}  // namespace
