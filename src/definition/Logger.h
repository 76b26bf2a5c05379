#pragma once

#include <cstdio>
#include <mutex>
#include <string>

// Log levels; a message is written when the configured level is at least its level.
enum LogLevel : int { LOG_ERROR = 0, LOG_INFO = 1, LOG_DEBUG = 2 };

// The plug-in's process-wide log: one printf-formatted line per message into
// /tmp/<effect name>_plugin_log.txt, rotated at 2 MiB with two backups.
// Every operation is thread-safe (one mutex guards the fields and the file).
class Logger {
public:
    // The global logger; no lock, no allocation.
    static Logger* getInstance();

    void setEffectName(const std::string& name);
    void setDebugLevel(LogLevel level);
    void setDebugLevel(const std::string& level);

    void logMessage(LogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Writes at LOG_DEBUG and never flushes.
    void logMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));

    void flush();

    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

private:
    void checkAndRotate();

    FILE* logFile = nullptr;
    std::string effectName = "UnknownEffect";
    std::string logFilePath;
    int debugLevel = LOG_ERROR;
    std::mutex logMutex;
    int messageCounter = 0;
};
