#include "common/Logger.h"

#include "common/AsciiCase.h"
#include "common/PrivateFile.h"

#include <sys/stat.h>
#include <cstdio>
#include <ctime>
#include <new>

namespace {

constexpr const char* kLogFileSuffix = "_plugin_log.txt";
constexpr long kMaxLogSize = 2L * 1024 * 1024;  // bytes; a file of at least this size is rotated
constexpr std::size_t kMaxLogSizeMiB = 2;
constexpr int kBackupCount = 2;
constexpr int kSizeCheckInterval = 100;  // written lines between two size checks

const char* levelPrefix(int level) {
    switch (level) {
        case LOG_ERROR:
            return "[ERROR] ";
        case LOG_INFO:
            return "[INFO] ";
        default:
            return "[DEBUG] ";
    }
}

const char* levelName(int level) {
    switch (level) {
        case LOG_DEBUG:
            return "DEBUG";
        case LOG_INFO:
            return "INFO";
        default:
            return "ERROR";
    }
}

std::string localTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[64] = "";
    if (localtime_r(&now, &local)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Shifts the backups before a new log starts: removes ".2", renames ".1" to
// ".2". Failures (a backup that does not exist) are ignored. rename and
// remove act on a symbolic link itself, never on its target.
void rotateBackups(const std::string& path) {
    for (int i = kBackupCount; i >= 1; --i) {
        const std::string backup = path + "." + std::to_string(i);
        if (i == kBackupCount)
            std::remove(backup.c_str());
        else
            std::rename(backup.c_str(), (path + "." + std::to_string(i + 1)).c_str());
    }
}

bool entryExists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// The global logger lives in storage that is never destroyed, so that a
// thread still logging while the process exits (after the exit handler below
// ran) locks a live mutex and finds no file, instead of touching a destroyed
// mutex or a closed FILE. getInstance builds it on its first call; the
// definition of g_loggerInstance makes that first call during the library's
// static initialisation, so the logger exists before any entry point runs,
// and also when another file's static initialiser logs first.
alignas(Logger) unsigned char g_loggerStorage[sizeof(Logger)];

}  // namespace

// Static-storage object whose destructor, registered with the C runtime's
// exit handling, does the logger's exit work: the destructor line and closing
// the file. The Logger itself is never destroyed (see g_loggerStorage).
struct GlobalLoggerLifetime {
    GlobalLoggerLifetime() { Logger::getInstance(); }
    ~GlobalLoggerLifetime() { Logger::getInstance()->closeLog(); }
    GlobalLoggerLifetime(const GlobalLoggerLifetime&) = delete;
    GlobalLoggerLifetime& operator=(const GlobalLoggerLifetime&) = delete;
};

namespace {
GlobalLoggerLifetime g_loggerInstance;
}  // namespace

Logger* Logger::getInstance() {
    static Logger* const instance = new (g_loggerStorage) Logger();
    return instance;
}

Logger::Logger() = default;

Logger::~Logger() {
    closeLog();
}

// The closing line and the close happen under one hold of the lock, so that
// a thread still logging cannot slip a line in after the closing line.
void Logger::closeLog() {
    std::lock_guard<ForkSafeMutex> lock(logMutex);
    if (!logFile) return;
    if (debugLevel >= LOG_INFO) {
        std::fputs(levelPrefix(LOG_INFO), logFile);
        std::fputs("=== Logger Destroyed ===\n", logFile);
    }
    std::fclose(logFile);
    logFile = nullptr;
}

void Logger::setLogDirectory(const std::string& folder) {
    std::lock_guard<ForkSafeMutex> lock(logMutex);
    logDirectory = folder;
}

void Logger::setEffectName(const std::string& name) {
    std::lock_guard<ForkSafeMutex> lock(logMutex);
    effectName = name;
    messageCounter = 0;

    if (logFile) {
        std::fprintf(logFile, "[INFO] === Switching to new effect: %s ===\n", name.c_str());
        std::fflush(logFile);
        std::fclose(logFile);
        logFile = nullptr;
    }

    logFilePath = logDirectory + name + kLogFileSuffix;
    rotateBackups(logFilePath);
    if (entryExists(logFilePath)) std::rename(logFilePath.c_str(), (logFilePath + ".1").c_str());

    // A failed open leaves logging off, silently, until a later call succeeds.
    logFile = openPrivateFileForWriting(logFilePath);
    if (!logFile) return;

    std::fprintf(logFile, "=== %s Plugin Session Started ===\n", effectName.c_str());
    std::fflush(logFile);
    std::fprintf(logFile, "Session time: %s\n", localTimeText().c_str());
    std::fprintf(logFile, "Log file: %s\n", logFilePath.c_str());
    std::fprintf(logFile, "Max log size: %zu MB, backups: %d\n", kMaxLogSizeMiB, kBackupCount);
    std::fflush(logFile);
}

void Logger::setDebugLevel(LogLevel level) {
    std::lock_guard<ForkSafeMutex> lock(logMutex);
    debugLevel = level;
    if (logFile) {
        std::fprintf(logFile, "Debug level: %s\n", levelName(level));
        std::fflush(logFile);
    }
}

void Logger::setDebugLevel(const std::string& level) {
    const std::string lower = asciiLowerCase(level);
    LogLevel parsed = LOG_ERROR;
    if (lower == "debug")
        parsed = LOG_DEBUG;
    else if (lower == "info")
        parsed = LOG_INFO;
    std::lock_guard<ForkSafeMutex> lock(logMutex);
    debugLevel = parsed;
}

void Logger::logMessage(LogLevel level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLine(level, level == LOG_ERROR, format, args);
    va_end(args);
}

void Logger::logMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeLine(LOG_DEBUG, false, format, args);
    va_end(args);
}

void Logger::writeLine(LogLevel level, bool flushErrors, const char* format, va_list args) {
    std::lock_guard<ForkSafeMutex> lock(logMutex);
    if (debugLevel < level || !logFile) return;
    checkAndRotate();
    if (!logFile) return;  // rotated, and the new file failed to open
    std::fputs(levelPrefix(level), logFile);
    std::vfprintf(logFile, format, args);
    std::fputc('\n', logFile);
    if (flushErrors) std::fflush(logFile);
}

void Logger::flush() {
    std::lock_guard<ForkSafeMutex> lock(logMutex);
    if (logFile) std::fflush(logFile);
}

void Logger::flushBeforeFork() {
    if (logFile) std::fflush(logFile);
}

// Caller holds logMutex.
void Logger::checkAndRotate() {
    if (++messageCounter < kSizeCheckInterval) return;
    messageCounter = 0;
    if (!logFile || logFilePath.empty()) return;

    // The write position counts the bytes still in the stdio buffer too.
    const long size = std::ftell(logFile);
    if (size < 0 || size < kMaxLogSize) return;

    std::fprintf(logFile, "[INFO] === Log rotation triggered (size: %ld bytes) ===\n", size);
    std::fflush(logFile);
    std::fclose(logFile);
    logFile = nullptr;

    rotateBackups(logFilePath);
    std::rename(logFilePath.c_str(), (logFilePath + ".1").c_str());

    logFile = openPrivateFileForWriting(logFilePath);
    if (!logFile) return;
    std::fprintf(logFile, "=== %s Plugin Log Continued (rotation) ===\n", effectName.c_str());
    std::fprintf(logFile, "Rotation time: %s\n", localTimeText().c_str());
    std::fprintf(logFile, "Previous log backed up to: %s.1\n", logFilePath.c_str());
    std::fflush(logFile);
}
