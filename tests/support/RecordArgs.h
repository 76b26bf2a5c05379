#pragma once

// Reading back what the fixture program va_record_args recorded (see
// RecordArgs.cpp), and pointing the code under test at it.

#include <cstdlib>
#include <string>
#include <vector>

#include "TestFiles.h"

// The fixture program's path, from the build.
inline std::string recordArgsProgram() {
    return VA_RECORD_ARGS_PROGRAM;
}

// One recorded start of the fixture program.
struct RecordedStart {
    bool found = false;
    std::vector<std::string> args;  // argv, argv[0] included
    long stdinBytes = -1;
    std::string fds;  // "0,1,2"
};

inline RecordedStart readRecordedStart(const std::string& path) {
    RecordedStart start;
    const std::string bytes = readFile(path);
    if (bytes.empty()) return start;
    std::vector<std::string> fields;
    for (size_t at = 0; at < bytes.size();) {
        const size_t end = bytes.find('\0', at);
        if (end == std::string::npos) break;
        fields.push_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    if (fields.empty() || fields[0].rfind("argc=", 0) != 0) return start;
    const size_t argc = std::stoul(fields[0].substr(5));
    if (fields.size() != argc + 3) return start;
    start.found = true;
    start.args.assign(fields.begin() + 1, fields.begin() + 1 + argc);
    start.stdinBytes = std::stol(fields[argc + 1].substr(6));
    start.fds = fields[argc + 2].substr(4);
    return start;
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnvironment {
  public:
    ScopedEnvironment(std::string name, const char* value) : name(std::move(name)) {
        if (const char* old = std::getenv(this->name.c_str())) previous = old, hadValue = true;
        if (value)
            setenv(this->name.c_str(), value, 1);
        else
            unsetenv(this->name.c_str());
    }
    ~ScopedEnvironment() {
        if (hadValue)
            setenv(name.c_str(), previous.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::string name;
    std::string previous;
    bool hadValue = false;
};
