#pragma once

// Reading back what the process's global logger wrote.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "TestFiles.h"
#include "common/Logger.h"

// One log file read from a mark onwards. The mark starts at the file's end
// when the reader is made; every read flushes the global logger first. A file
// shorter than the mark was rotated and is read from its start.
class LogReader {
  public:
    explicit LogReader(std::string logPath) : logPath(std::move(logPath)), mark(all().size()) {}

    const std::string& path() const { return logPath; }

    // Everything written after the mark.
    std::string text() const {
        const std::string whole = all();
        return whole.substr(whole.size() < mark ? 0 : mark);
    }

    // Everything written after the mark, then moves the mark to the end.
    std::string next() {
        const std::string fresh = text();
        mark = all().size();
        return fresh;
    }

    bool contains(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }

  private:
    std::string all() const {
        Logger::getInstance()->flush();
        return readFile(logPath);
    }

    std::string logPath;
    std::string::size_type mark;
};

// Sends the global logger into a private folder, under its own effect name and
// at DEBUG, for one scope; the reader starts after the file's header lines.
// At the end the logger is back at ERROR with its file closed, so that nothing
// is written into the removed folder.
class LogCapture {
  public:
    explicit LogCapture(const std::string& effectName = "va_test")
        : name(effectName), reader(open(folder, effectName)) {}
    ~LogCapture() {
        Logger* log = Logger::getInstance();
        log->setDebugLevel(LOG_ERROR);
        // A folder that does not exist: the file is closed and none opens.
        log->setLogDirectory(folder.file("gone") + "/");
        log->setEffectName(name);
        log->setLogDirectory("/tmp/");
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const TempFolder& scratch() const { return folder; }

    std::string text() const { return reader.text(); }
    std::string next() { return reader.next(); }
    std::vector<std::string> lines() const { return splitLines(reader.text()); }
    bool contains(const std::string& fragment) const { return reader.contains(fragment); }

  private:
    // The level is set before the file opens, so its header is the only text
    // written before the mark.
    static std::string open(const TempFolder& folder, const std::string& effectName) {
        Logger* log = Logger::getInstance();
        log->setLogDirectory(folder.path() + "/");
        log->setDebugLevel(LOG_DEBUG);
        log->setEffectName(effectName);
        return folder.file(effectName + "_plugin_log.txt");
    }

    TempFolder folder;
    std::string name;
    LogReader reader;
};

// A private folder for the log of the whole test program, for
// Logger::setLogDirectory (so ending with '/'). Removed at exit; the logger may
// still write its closing line after that, into its open, by then unlinked, file.
inline const std::string& processLogFolder() {
    // Never destroyed, so that the exit handler still finds it.
    static const std::string* folder = [] {
        std::string pattern = ::testing::TempDir() + "va_test_log_XXXXXX";
        if (!mkdtemp(pattern.data())) return new std::string("/tmp/");
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(processLogFolder(), ignored);
        });
        return new std::string(pattern + "/");
    }();
    return *folder;
}
