#pragma once

// The stand-in audio tool (tests/audio/data/fake_korvane_audio.sh) installed
// under a private HOME for one scope, and the environment that steers it.

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "RecordArgs.h"
#include "TestFiles.h"

// HOME redirected to a fresh folder; install() puts the fake tool where the
// plug-in looks for it. The FAKE_TOOL_* variables are cleared for the scope,
// and what the tool records lands in recordFolder().
class FakeAudioTool {
  public:
    FakeAudioTool() : home("HOME", scratch.file("home").c_str()) {
        std::filesystem::create_directories(scratch.file("home"));
        std::filesystem::create_directories(recordFolder());
        for (const char* name : kVariables) unsetenv(name);
        setenv("FAKE_TOOL_RECORD", recordFolder().c_str(), 1);
    }
    ~FakeAudioTool() {
        for (const char* name : kVariables) unsetenv(name);
    }
    FakeAudioTool(const FakeAudioTool&) = delete;
    FakeAudioTool& operator=(const FakeAudioTool&) = delete;

    std::string toolPath() const { return scratch.file("home/.config/razuverare/tools/korvane_audio"); }

    // Copies the fake tool into place with the given mode.
    void install(std::filesystem::perms mode = std::filesystem::perms::owner_all) const {
        std::filesystem::create_directories(std::filesystem::path(toolPath()).parent_path());
        writeFile(toolPath(),
                  readFile(std::string(VA_SOURCE_DIR) + "/tests/audio/data/fake_korvane_audio.sh"));
        std::filesystem::permissions(toolPath(), mode);
    }

    static void set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

    std::string recordFolder() const { return scratch.file("record"); }
    std::string file(const std::string& name) const { return scratch.file(name); }

    // The arguments the tool received, split at the NUL bytes it wrote.
    std::vector<std::string> recordedArguments() const {
        const std::string bytes = readFile(recordFolder() + "/args");
        std::vector<std::string> args;
        std::size_t start = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] == '\0') {
                args.push_back(bytes.substr(start, i - start));
                start = i + 1;
            }
        return args;
    }

    // The pid the tool recorded; 0 when it has not started yet.
    pid_t recordedPid() const {
        return static_cast<pid_t>(std::atoi(readFile(recordFolder() + "/pid").c_str()));
    }

    // Waits until the tool has recorded its pid (it has started); false after timeout.
    bool waitForStart(std::chrono::seconds timeout = std::chrono::seconds(10)) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (recordedPid() == 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // True when no process with pid exists any more, not even a zombie.
    static bool isGone(pid_t pid) { return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH; }

    // The pid of the process the tool left behind (FAKE_TOOL_LEAVE); 0 when none.
    pid_t leftPid() const {
        return static_cast<pid_t>(std::atoi(readFile(recordFolder() + "/left").c_str()));
    }

    // True when the process has ended: gone, or a zombie that its new parent
    // (whoever adopted it) has not reaped yet.
    static bool hasEnded(pid_t pid) {
        if (isGone(pid)) return true;
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = stat.rfind(')');
        return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
    }

    // Waits at most timeout for hasEnded(pid).
    static bool waitForEnd(pid_t pid, std::chrono::seconds timeout = std::chrono::seconds(3)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!hasEnded(pid)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

  private:
    static constexpr const char* kVariables[] = {
        "FAKE_TOOL_RECORD",       "FAKE_TOOL_OUTPUT",      "FAKE_TOOL_STDERR",  "FAKE_TOOL_ANALYSIS",
        "FAKE_TOOL_SLEEP",        "FAKE_TOOL_IGNORE_TERM", "FAKE_TOOL_SIGNAL",  "FAKE_TOOL_EXIT",
        "FAKE_TOOL_CLOSE_OUTPUT", "FAKE_TOOL_LEAVE",       "FAKE_TOOL_WAIT_FOR"};
    TempFolder scratch;
    ScopedEnvironment home;
};

// The number of descriptors this process has open.
inline int openDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}
