// The instance's audio controls as the parameter-change dispatch and the
// render's menu check reach them: the stem menus, the audio keys, and the
// load of an analysis that every chosen file and finished tool job goes through.

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/AudioDataCache.h"
#include "audio/AudioToolManager.h"
#include "audio/ChosenFile.h"
#include "common/DesktopLinks.h"
#include "common/FrameworkKeys.h"
#include "common/Logger.h"
#include "effect/GenericEffect.h"

void GenericEffect::rebuildPendingStemDropdowns() {
    if (!stemDropdownsNeedRebuild.load()) return;
    const std::shared_ptr<const AudioDataCache> analysis = getAudioCache();
    if (!analysis || !analysis->loaded) return;
    stemDropdownsNeedRebuild.store(false);
    rebuildStemDropdowns();
}

namespace {

constexpr const char* kUnreadableAnalysisStatus = "Audio analysis unreadable: ";
constexpr const char* kAudioFileNotFoundStatus = "Audio file not found: ";
constexpr size_t kMaxStatusLength = 255;

std::string loadedStatus(const AudioDataCache& analysis) {
    char text[kMaxStatusLength + 1];
    if (analysis.stems.size() < 2)
        std::snprintf(text, sizeof text, "Loaded: %d channels, %.1fs", analysis.channelCount,
                      analysis.durationSeconds);
    else
        std::snprintf(text, sizeof text, "Loaded: %d stems x %d channels, %.1fs",
                      static_cast<int>(analysis.stems.size()), analysis.channelCount,
                      analysis.durationSeconds);
    return text;
}

constexpr const char* kBrowseTitle = "Select Audio File";
constexpr const char* kBrowseDescription = "Audio Files (korvane_audio, json, wav, mp3, flac, aac)";
const std::vector<std::string> kBrowsePatterns{"*.korvane_audio", "*.json", "*.wav",
                                               "*.mp3",           "*.flac", "*.aac"};

}  // namespace

bool GenericEffect::changedAudioControl(const OFX::InstanceChangedArgs&, const std::string& paramName) {
    if (paramName == FrameworkKeys::kAudioFile) {
        try {
            changedAudioFile();
        } catch (const std::exception& e) {
            Logger::getInstance()->logMessage(LOG_ERROR, "changedParam audio_file exception: %s", e.what());
        }
        return true;
    }
    if (paramName == FrameworkKeys::kBrowseAudioFile) {
        // The dialog blocks this host thread until the user closes it. Setting
        // "audio_file" makes the host report that change, which loads the file.
        const std::optional<std::string> chosen =
            DesktopLinks::chooseFile(kBrowseTitle, kBrowseDescription, kBrowsePatterns);
        if (!chosen) return true;
        try {
            fetchStringParam(FrameworkKeys::kAudioFile)->setValue(*chosen);
        } catch (const std::exception& e) {
            Logger::getInstance()->logMessage(LOG_ERROR, "browse_audio_file: Failed to set path: %s",
                                              e.what());
        }
        return true;
    }
    return changedAudioToolButton(paramName);
}

void GenericEffect::changedAudioFile() {
    Logger* log = Logger::getInstance();
    if (!paramExists(FrameworkKeys::kAudioFile)) return;
    std::string path;
    fetchStringParam(FrameworkKeys::kAudioFile)->getValue(path);
    const std::size_t end = path.find_last_not_of(" \n\r");
    path.erase(end == std::string::npos ? 0 : end + 1);
    if (path.empty()) {
        setAudioCache(nullptr, "");
        tellAudioStatus("");
        log->logMessage(LOG_INFO, "Audio file cleared");
        return;
    }

    log->logMessage(LOG_INFO, "Audio file changed: '%s'", path.c_str());
    std::string analysisPath = path;
    if (isAudioFile(path)) {
        if (inspectChosenFile(path) != ChosenFile::Readable) {
            // No tool for a file it cannot read. Nothing is in hand, so that
            // a render looks again (the file may appear).
            setAudioCache(nullptr, "");
            tellAudioFileNotFound(path);
            log->logMessage(LOG_ERROR, "Audio file not found: '%s'", path.c_str());
            return;
        }
        analysisPath = companionPath(path);
        if (!analysisIsThere(analysisPath)) {
            analyseChosenAudioFile(path);
            return;
        }
        log->logMessage(LOG_INFO, "Found existing analysis: '%s'", analysisPath.c_str());
    }

    if (loadAnalysis(analysisPath, path))
        refreshStemDropdowns();
    else
        setAudioCache(nullptr, "");
}

void GenericEffect::analyseChosenAudioFile(const std::string& path, std::optional<uint64_t> sinceChoice) {
    // The analysis in use belongs to another file: renders go without audio,
    // and the status names nothing, until the job's outcome writes its line.
    // The file is in hand before the launch, so that a render in between
    // starts no second job for it.
    const std::optional<uint64_t> inHand = setAudioCache(nullptr, path, sinceChoice);
    if (!inHand) return;  // a change came meanwhile and has acted
    tellAudioStatus("", inHand);
    if (!launchKorvaneAudio(path, AudioToolManager::jobArguments(AudioToolManager::Job::Analysis)))
        setAudioCache(nullptr, "", inHand);  // a job runs: a render after it starts this file's
}

bool GenericEffect::tellAudioStatus(const std::string& text, std::optional<uint64_t> sinceChoice) {
    {
        std::lock_guard<std::mutex> lock(sharedStateMutex);
        if (sinceChoice && *sinceChoice != audioChoice) return false;
        audioStatusLine = text;
    }
    // Another thread may set a newer line between this one's read and its
    // write to the host: the write is repeated until the line read after it
    // is the one written, so that the host is left with the newest line. The
    // status line is a courtesy: a host that refuses it changes nothing else.
    std::string written;
    for (bool first = true;; first = false) {
        std::string line;
        {
            std::lock_guard<std::mutex> lock(sharedStateMutex);
            line = audioStatusLine;
        }
        if (!first && line == written) return true;
        try {
            setStringIfChanged(FrameworkKeys::kAudioStatus, line);
        } catch (const std::exception&) {
        }
        written = std::move(line);
    }
}

bool GenericEffect::tellAudioFileNotFound(const std::string& path, std::optional<uint64_t> sinceChoice) {
    return tellAudioStatus(kAudioFileNotFoundStatus + path, sinceChoice);
}

bool GenericEffect::loadAnalysis(const std::string& analysisPath, const std::string& audioPath,
                                 std::optional<uint64_t> sinceChoice) {
    auto analysis = std::make_shared<AudioDataCache>();
    if (!analysis->loadFromJSON(analysisPath)) {
        Logger::getInstance()->logMessage(LOG_ERROR, "Failed to load audio data: %s",
                                          analysis->lastError.c_str());
        tellAudioStatus(kUnreadableAnalysisStatus + analysis->lastError, sinceChoice);
        return false;
    }
    const std::string status = loadedStatus(*analysis);
    const std::optional<uint64_t> loaded = setAudioCache(std::move(analysis), audioPath, sinceChoice);
    if (!loaded) {
        Logger::getInstance()->logMessage(
            LOG_INFO, "Analysis '%s' dropped: the audio file changed during its load", analysisPath.c_str());
        return false;
    }
    tellAudioStatus(status, loaded);
    return true;
}

void GenericEffect::refreshStemDropdowns() {
    const std::shared_ptr<const AudioDataCache> analysis = getAudioCache();
    if (analysis && analysis->loaded)
        rebuildStemDropdowns();
    else
        applyDefaultStemPlaceholders();
}

void GenericEffect::healStemDropdowns() {
    // A host may drop the options it was given at run time (on reload, for
    // one); a stem menu left without options is filled again.
    int firstSlotOptions = -1;
    bool anyEmpty = false;
    for (int slot = 1; slot <= definition.getAudioReactive().slots && !anyEmpty; ++slot) {
        const std::string key = std::string(FrameworkKeys::kAudioStem) + "_" + std::to_string(slot);
        try {
            const int options = paramExists(key) ? fetchChoiceParam(key)->getNOptions() : -1;
            if (slot == 1) firstSlotOptions = options;
            anyEmpty = options == 0;
        } catch (const std::exception&) {
            if (slot == 1) firstSlotOptions = -2;
        }
    }
    const std::shared_ptr<const AudioDataCache> analysis = getAudioCache();
    const bool loaded = analysis && analysis->loaded;
    Logger::getInstance()->logMessage(LOG_DEBUG, "stem probe: slot1.nOpts=%d anyEmpty=%d audioLoaded=%d",
                                      firstSlotOptions, anyEmpty ? 1 : 0, loaded ? 1 : 0);
    if (!anyEmpty) return;
    if (loaded)
        rebuildStemDropdowns();
    else
        applyDefaultStemPlaceholders();
}
