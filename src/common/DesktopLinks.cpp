#include "common/DesktopLinks.h"

#include <cstdlib>
#include <vector>

#include "common/ChildProcess.h"
#include "common/Logger.h"

namespace DesktopLinks {

namespace {

std::string settingOr(const char* variable, const char* fallback, bool emptyMeansDefault) {
    const char* value = std::getenv(variable);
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

bool openUrl(const std::string& url) {
    Logger* log = Logger::getInstance();
    log->logMessage(LOG_INFO, "Opening URL: %s", url.c_str());
    std::string error;
    if (runChildProcess({urlOpener(), url}, error)) return true;
    log->logMessage(LOG_ERROR, "Failed to open URL '%s': %s", url.c_str(), error.c_str());
    return false;
}

}  // namespace DesktopLinks
