#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "definition/Logger.h"
#include "presets/PresetManager.h"

// A fresh folder for one test, removed with everything in it at the end.
// path() has no trailing '/'.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = ::testing::TempDir() + "va_presets_XXXXXX";
        if (mkdtemp(pattern.data())) folder = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return folder; }

  private:
    std::string folder;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Sets or unsets HOME for one scope and restores it afterwards.
class HomeGuard {
  public:
    explicit HomeGuard(const std::optional<std::string>& value) {
        if (const char* old = std::getenv("HOME")) saved = old;
        if (value) {
            setenv("HOME", value->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }
    ~HomeGuard() {
        if (saved) {
            setenv("HOME", saved->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }
    HomeGuard(const HomeGuard&) = delete;
    HomeGuard& operator=(const HomeGuard&) = delete;

  private:
    std::optional<std::string> saved;
};

// Points the preset roots elsewhere for one scope.
class RootsGuard {
  public:
    explicit RootsGuard(const PresetManager::Roots& roots) { PresetManager::setRootsForTesting(roots); }
    ~RootsGuard() { PresetManager::setRootsForTesting(PresetManager::Roots()); }
    RootsGuard(const RootsGuard&) = delete;
    RootsGuard& operator=(const RootsGuard&) = delete;
};

// Sends the process log into a private folder at DEBUG level and returns the
// text written since construction.
class LogCapture {
  public:
    LogCapture() {
        Logger* log = Logger::getInstance();
        log->setLogDirectory(folder.path() + "/");
        log->setEffectName("presets_test");
        log->setDebugLevel(LOG_DEBUG);
        log->flush();
        start = readFile(file()).size();
    }
    ~LogCapture() { Logger::getInstance()->setDebugLevel(LOG_ERROR); }

    std::string text() const {
        Logger::getInstance()->flush();
        const std::string all = readFile(file());
        return all.size() > start ? all.substr(start) : std::string();
    }
    bool contains(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }

  private:
    std::string file() const { return folder.path() + "/presets_test_plugin_log.txt"; }

    TempFolder folder;
    std::size_t start = 0;
};
