#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/ForkSafeMutex.h"

// Log levels; a message is written when the configured level is at least its level.
enum LogLevel : int { LOG_ERROR = 0, LOG_INFO = 1, LOG_DEBUG = 2 };

// The plug-in's process-wide log: one printf-formatted line per message into
// <folder><effect name>_plugin_log.txt (the folder is "/tmp/"), rotated at
// 2 MiB with two backups (".1" newer, ".2" older).
// Every operation is thread-safe (one mutex guards the fields and the file).
class Logger {
  public:
    // The global logger; no lock, no allocation. It is built during the
    // library's static initialisation, its file is closed at exit, and its
    // storage is never destroyed, so a thread that still logs during exit
    // finds a valid, closed logger and its lines are dropped.
    static Logger* getInstance();

    void setEffectName(const std::string& name);
    void setDebugLevel(LogLevel level);
    void setDebugLevel(const std::string& level);

    void logMessage(LogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Writes at LOG_DEBUG and never flushes.
    void logMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));

    void flush();

    // Test seam: the folder (ending in '/') in which the next setEffectName
    // opens the log; "/tmp/" unless a test changes it.
    void setLogDirectory(const std::string& folder);

    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

  private:
    friend struct GlobalLoggerLifetime;

    // Writes the destructor line (level permitting) and closes the file.
    // Used by the destructor and by the global logger's exit handler.
    void closeLog();
    void writeLine(LogLevel level, bool flushErrors, const char* format, va_list args)
        __attribute__((format(printf, 4, 0)));
    void checkAndRotate();
    // Caller holds logMutex: the fork handlers, so that a child never writes
    // the parent's buffered lines a second time.
    void flushBeforeFork();

    FILE* logFile = nullptr;
    std::string effectName = "UnknownEffect";
    std::string logFilePath;
    int debugLevel = LOG_ERROR;
    ForkSafeMutex logMutex{LockRank::Log, [this] { flushBeforeFork(); }};
    int messageCounter = 0;
    std::string logDirectory = "/tmp/";
};
