/*
 * Redirects where PresetManager looks for presets, by way of HOME or its test roots, until the
 * guard leaves its scope.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "LogCapture.h"
#include "ParsedDefinition.h"
#include "TestFiles.h"
#include "presets/PresetManager.h"

// Sets or unsets HOME for one scope and restores it afterwards.
class HomeGuard {
  public:
    explicit HomeGuard(const std::optional<std::string>& value) {
        // Copied at once, because setenv may invalidate the pointer getenv returned. If HOME was
        // unset, saved stays empty and the destructor unsets it again.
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
    // Goes back to the default roots, not to earlier ones, so an inner guard would end an outer
    // guard's setting.
    ~RootsGuard() { PresetManager::setRootsForTesting(PresetManager::Roots()); }
    RootsGuard(const RootsGuard&) = delete;
    RootsGuard& operator=(const RootsGuard&) = delete;
};
