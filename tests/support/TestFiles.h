#pragma once

// Files and folders for tests: a private folder per test and whole-file
// reads and writes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

// A fresh private folder below the test temporary folder, removed with
// everything in it at the end of its scope. path() has no trailing '/' and is
// empty when the folder could not be made.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = ::testing::TempDir() + "va_test_XXXXXX";
        if (mkdtemp(pattern.data())) folder = pattern;
    }
    ~TempFolder() {
        if (folder.empty()) return;
        std::error_code ignored;
        // A test may have taken the owner's rights away; removal needs them back.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(folder, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return folder; }
    // The path of an entry in the folder; name may hold further levels ("a/b.txt").
    std::string file(const std::string& name) const { return folder + "/" + name; }

  private:
    std::string folder;
};

// The whole file as bytes; "" when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the file with text, making missing parent folders first. Failures
// are silent: the test's own checks see what was written.
inline void writeFile(const std::string& path, const std::string& text) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    std::ofstream(path, std::ios::binary) << text;
}

// The lines of a text, without their newlines; a last line without a newline
// is kept too.
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
