/*
 * Reads each desktop setting from the environment, with a built-in default, and runs the opener
 * and the file chooser as child processes. openUrl waits a bounded time, while chooseFile reads
 * until the chooser's output ends and judges the exit status before the text. Failed starts are
 * logged in both; a cancelled dialog is not.
 */
#include "common/DesktopLinks.h"

#include <cstdlib>
#include <vector>

#include "common/ChildProcess.h"
#include "common/Logger.h"

namespace DesktopLinks {

namespace {

std::string settingOr(const char* variable, const char* fallback, bool emptyMeansDefault) {
    const char* value = std::getenv(variable);
    // An unset variable always gives the fallback; a set but empty one does so only with
    // emptyMeansDefault, and is otherwise returned as empty text.
    if (!value || (emptyMeansDefault && *value == '\0')) return fallback;
    return value;
}

}  // namespace

std::string helpPageUrl() {
    return settingOr(kHelpPageUrlVariable, kHelpPageUrl, false);
}

std::string audioToolDownloadUrl() {
    return settingOr(kAudioToolDownloadUrlVariable, kAudioToolDownloadUrl, false);
}

std::string urlOpener() {
    return settingOr(kUrlOpenerVariable, kUrlOpener, true);
}

std::string fileChooser() {
    return settingOr(kFileChooserVariable, kFileChooser, true);
}

bool openUrl(const std::string& url, std::string* reason) {
    Logger* log = Logger::getInstance();
    log->logMessage(LOG_INFO, "Opening URL: %s", url.c_str());
    std::string error;
    if (runChildProcess({urlOpener(), url}, error, kUrlOpenerPatience)) return true;
    log->logMessage(LOG_ERROR, "Failed to open URL '%s': %s", url.c_str(), error.c_str());
    if (reason) *reason = error;
    return false;
}

std::optional<std::string> chooseFile(const std::string& title, const std::string& description,
                                      const std::vector<std::string>& patterns) {
    Logger* log = Logger::getInstance();
    // "Audio" with the patterns *.wav and *.mp3 becomes "Audio | *.wav *.mp3", a single argument
    // despite its spaces.
    std::string filter = description + " |";
    for (const std::string& pattern : patterns) filter += " " + pattern;
    const std::vector<std::string> argv{fileChooser(), "--file-selection", "--title=" + title,
                                        "--file-filter=" + filter};

    ChildProcess chooser;
    std::string error;
    if (!chooser.start(argv, ChildProcess::Output::PipeOutputOnly, error)) {
        log->logMessage(LOG_ERROR, "File chooser failed: %s", error.c_str());
        return std::nullopt;
    }
    // A path is short; what a chooser prints beyond this is not a path.
    constexpr std::size_t kMaxOutput = 64 * 1024;
    std::string output;
    bool overflow = false;
    char buffer[4096];
    for (;;) {
        std::size_t got = 0;
        const ChildProcess::ReadResult result =
            chooser.read(buffer, sizeof buffer, got, std::chrono::milliseconds(1000));
        // Timeout just loops again, so an open dialog is waited for without limit.
        if (result == ChildProcess::ReadResult::End) break;
        if (result == ChildProcess::ReadResult::Data) {
            // Once set, overflow stays set and later data is dropped, but reading goes on so that
            // the chooser can finish writing and exit with its own status.
            overflow = overflow || output.size() + got > kMaxOutput;
            if (!overflow) output.append(buffer, got);
        }
    }
    const ChildProcess::ExitStatus status = chooser.wait();
    if (status.exited && status.code == 1) return std::nullopt;  // cancelled
    if (!status.success()) {
        log->logMessage(LOG_ERROR, "File chooser failed: '%s' ended with %s", argv[0].c_str(),
                        status.describe().c_str());
        return std::nullopt;
    }
    if (overflow) {
        log->logMessage(LOG_ERROR, "File chooser failed: '%s' printed more than %zu bytes", argv[0].c_str(),
                        kMaxOutput);
        return std::nullopt;
    }
    // Only one newline is removed, so a file name that itself ends in a newline keeps it.
    if (!output.empty() && output.back() == '\n') output.pop_back();
    // Success without a path is treated like a cancelled dialog and not logged.
    if (output.empty()) return std::nullopt;
    return output;
}

}  // namespace DesktopLinks
