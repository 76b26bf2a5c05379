#include "audio/AudioToolManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "common/AsciiCase.h"
#include "common/ChildProcess.h"
#include "common/Logger.h"
#include "common/Utf8Text.h"

namespace {

constexpr const char* kToolBelowHome = "/.config/razuverare/tools/korvane_audio";
constexpr const char* kProgressPrefix = "PROGRESS:";
constexpr const char* kCompanionExtension = ".korvane_audio";
// How often the worker looks at a cancel request while the tool is silent,
// and at the tool's end once its output is closed.
constexpr std::chrono::milliseconds kReadPoll{50};
constexpr std::chrono::milliseconds kExitPoll{10};

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// One "%d" of scanf at text[at]: blanks, an optional sign, digits. False when
// no digit follows or the value leaves int32.
bool scanInt(const std::string& text, std::size_t& at, int32_t& value) {
    while (at < text.size() && (isBlank(text[at]) || text[at] == '\n' || text[at] == '\r' ||
                                text[at] == '\v' || text[at] == '\f'))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    const std::size_t digitsStart = at;
    long long magnitude = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        magnitude = magnitude * 10 + (text[at++] - '0');
        if (magnitude > static_cast<long long>(INT32_MAX) + 1) return false;
    }
    if (at == digitsStart) return false;
    const long long signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT32_MAX || signedValue < INT32_MIN) return false;
    value = static_cast<int32_t>(signedValue);
    return true;
}

}  // namespace

std::string companionPath(const std::string& audioPath) {
    const std::size_t dot = audioPath.rfind('.');
    return (dot == std::string::npos ? audioPath : audioPath.substr(0, dot)) + kCompanionExtension;
}

bool isAudioFile(const std::string& path) {
    static const char* const kAudioExtensions[] = {"wav", "mp3", "flac", "aac", "ogg", "m4a", "wma"};
    const std::size_t dot = path.rfind('.');
    const std::string extension = asciiLowerCase(dot == std::string::npos ? path : path.substr(dot + 1));
    for (const char* audio : kAudioExtensions)
        if (extension == audio) return true;
    return false;
}

AudioToolManager::~AudioToolManager() {
    cancel();
}

std::string AudioToolManager::getToolPath() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return "";
    const std::string path = std::string(home) + kToolBelowHome;
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "";
    if (access(path.c_str(), X_OK) != 0) return "";
    return path;
}

std::string AudioToolManager::jobArguments(Job job, int stemModelChoice) {
    switch (job) {
        case Job::Analysis:
            return "";
        case Job::StemAnalysis:
            return "--analyze-stems --incremental";
        case Job::StemExtraction:
            return std::string("--stems --model ") + (stemModelChoice == 1 ? "htdemucs_ft" : "htdemucs_6s");
    }
    return "";
}

std::vector<std::string> AudioToolManager::buildArguments(const std::string& audioPath,
                                                          const std::string& extraArgs) {
    std::vector<std::string> args = {"--input", audioPath};
    std::size_t at = 0;
    while (at < extraArgs.size()) {
        while (at < extraArgs.size() && isBlank(extraArgs[at])) ++at;
        const std::size_t start = at;
        while (at < extraArgs.size() && !isBlank(extraArgs[at])) ++at;
        if (at > start) args.push_back(extraArgs.substr(start, at - start));
    }
    return args;
}

bool AudioToolManager::parseProgress(const std::string& chunk, int32_t& done, int32_t& total) {
    const std::string prefix = kProgressPrefix;
    if (chunk.compare(0, prefix.size(), prefix) != 0) return false;
    std::size_t at = prefix.size();
    int32_t first = 0;
    int32_t second = 0;
    if (!scanInt(chunk, at, first)) return false;
    if (at >= chunk.size() || chunk[at] != '/') return false;
    ++at;
    if (!scanInt(chunk, at, second)) return false;
    done = first;
    total = second;
    return true;
}

void AudioToolManager::launchAsync(const std::string& audioPath, const std::string& extraArgs,
                                   const std::string& /*expectedAnalysisPath*/, ProgressCallback onProgress,
                                   CompletionCallback onComplete) {
    cancel();
    Logger* log = Logger::getInstance();
    const std::string tool = getToolPath();
    if (tool.empty()) {
        log->logMessage(LOG_ERROR, "AudioToolManager: korvane_audio not installed");
        if (onComplete) onComplete(false);
        return;
    }
    std::vector<std::string> argv = buildArguments(audioPath, extraArgs);
    argv.insert(argv.begin(), tool);
    std::string commandText;
    for (const std::string& arg : argv) commandText += (commandText.empty() ? "" : " ") + arg;
    log->logMessage(LOG_INFO, "AudioToolManager: launching: %s", commandText.c_str());

    running.store(true);
    if (worker.joinable()) worker.join();
    worker = std::thread([this, argv = std::move(argv), onProgress = std::move(onProgress),
                          onComplete = std::move(onComplete)] {
        // Nothing may leave a thread's body; the tool is ended on the way out.
        try {
            runSubprocess(argv, onProgress, onComplete);
        } catch (const std::exception& e) {
            Logger::getInstance()->logMessage(LOG_ERROR, "AudioToolManager: job ended by an exception: %s",
                                              e.what());
        } catch (...) {
            Logger::getInstance()->logMessage(LOG_ERROR,
                                              "AudioToolManager: job ended by an unknown exception");
        }
        running.store(false);
    });
}

void AudioToolManager::cancel() {
    {
        std::lock_guard<std::mutex> lock(outcomeMutex);
        if (running.load()) cancelRequested.store(true);
    }
    if (worker.joinable()) worker.join();
    cancelRequested.store(false);
}

void AudioToolManager::runSubprocess(const std::vector<std::string>& argv, const ProgressCallback& onProgress,
                                     const CompletionCallback& onComplete) {
    Logger* log = Logger::getInstance();
    auto complete = [&](bool success) {
        if (onComplete) onComplete(success);
    };

    ChildProcess process;
    std::string startError;
    if (!process.start(argv, ChildProcess::Output::Pipe, startError, ChildProcess::Group::Own)) {
        log->logMessage(LOG_ERROR, "AudioToolManager: %s", startError.c_str());
        complete(false);
        return;
    }
    // Whatever ends this body early (an exception from a callback) ends the
    // tool too, rather than waiting for it in the process's destructor.
    struct EndTool {
        ChildProcess& process;
        ~EndTool() {
            if (process.running()) process.terminate(kTerminateGrace);
        }
    } endTool{process};

    // The output kept for the failure log: its last kMaxCollectedOutput
    // bytes. It grows to twice that before its front is dropped, so that
    // keeping it costs time in proportion to the output.
    std::string collected;
    std::string pending;  // the chunk being gathered
    bool cancelled = false;
    // One chunk of output; false when a cancel request stops the reading.
    auto takeChunk = [&](const std::string& chunk) {
        if (cancelRequested.load()) {
            cancelled = true;
            return false;
        }
        collected += chunk;
        if (collected.size() >= 2 * kMaxCollectedOutput)
            collected.erase(0, collected.size() - kMaxCollectedOutput);
        int32_t done = 0;
        int32_t total = 0;
        if (onProgress && parseProgress(chunk, done, total)) onProgress(done, total);
        return true;
    };
    // Splits bytes into chunks that end at a line end or hold kMaxChunk bytes.
    auto takeBytes = [&](const char* bytes, std::size_t count) {
        while (count > 0) {
            const std::size_t span = std::min(count, kMaxChunk - pending.size());
            const void* lineEnd = std::memchr(bytes, '\n', span);
            const std::size_t taken = lineEnd ? static_cast<const char*>(lineEnd) - bytes + 1 : span;
            pending.append(bytes, taken);
            bytes += taken;
            count -= taken;
            if (lineEnd || pending.size() == kMaxChunk) {
                if (!takeChunk(pending)) return;  // cancelled
                pending.clear();
            }
        }
    };

    // Reads until the tool has ended and its output is drained, or a cancel
    // request comes; the request is looked at on every turn, also while the
    // tool works on without any output open. Once the tool has ended,
    // everything it wrote is in the pipe: that much is read however long
    // reading it takes. A process the tool left behind may then still hold
    // the output open, and even keep writing: it gets kDrainAfterExit.
    char buffer[4096];
    bool outputOpen = true;
    bool toolEnded = false;
    std::size_t owed = 0;  // bytes the pipe held at the tool's end, not yet read
    std::optional<std::chrono::steady_clock::time_point> drainEnd;
    for (;;) {
        if (cancelRequested.load()) {
            cancelled = true;
            break;
        }
        if (!toolEnded && process.hasEnded()) {
            toolEnded = true;
            owed = process.unreadOutput();
        }
        const auto now = std::chrono::steady_clock::now();
        if (toolEnded && owed == 0 && !drainEnd) drainEnd = now + kDrainAfterExit;
        if (toolEnded && (!outputOpen || (drainEnd && now >= *drainEnd))) break;
        if (!outputOpen) {
            std::this_thread::sleep_for(kExitPoll);
            continue;
        }
        const auto wait =
            drainEnd ? std::min(kReadPoll, std::chrono::ceil<std::chrono::milliseconds>(*drainEnd - now))
                     : kReadPoll;
        std::size_t got = 0;
        switch (process.read(buffer, sizeof(buffer), got, wait)) {
            case ChildProcess::ReadResult::Data:
                owed -= std::min(owed, got);
                takeBytes(buffer, got);  // sets cancelled when a request stops it
                break;
            case ChildProcess::ReadResult::End:
                outputOpen = false;
                break;
            case ChildProcess::ReadResult::Timeout:
                break;
        }
        if (cancelled) break;
    }
    if (!cancelled && !pending.empty()) takeChunk(pending);
    if (collected.size() > kMaxCollectedOutput) collected.erase(0, collected.size() - kMaxCollectedOutput);

    // Whatever the end, nothing of the tool's process group outlives the job.
    const ChildProcess::ExitStatus status = process.terminate(kTerminateGrace);
    // A cancel that came while the group was ended, or comes now, still makes
    // this a cancelled job.
    std::lock_guard<std::mutex> outcome(outcomeMutex);
    if (cancelled || cancelRequested.load()) {
        log->logMessage(LOG_INFO, "AudioToolManager: cancelled");
        complete(false);
        return;
    }
    const std::string shown = utf8::printable(collected);
    if (!status.exited && status.signal != 0) {
        log->logMessage(LOG_ERROR, "AudioToolManager: failed (signal %d): %s", status.signal, shown.c_str());
        complete(false);
    } else if (!status.success()) {
        // A status lost to a host that reaps every child reads as exit -1.
        log->logMessage(LOG_ERROR, "AudioToolManager: failed (exit %d): %s", status.exited ? status.code : -1,
                        shown.c_str());
        complete(false);
    } else {
        log->logMessage(LOG_INFO, "AudioToolManager: complete");
        complete(true);
    }
}
