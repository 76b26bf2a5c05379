// The audio step of a render: the analysis, its modulation of the render's
// values and the render's audio monitor record.

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "audio/AudioDataCache.h"
#include "audio/AudioToolManager.h"
#include "audio/ChosenFile.h"
#include "common/FrameworkKeys.h"
#include "common/Logger.h"
#include "effect/GenericEffect.h"

namespace FK = FrameworkKeys;

namespace {

Logger& log() {
    return *Logger::getInstance();
}

constexpr const char* kAnalysisFailedStatus = "Analysis failed \xE2\x80\x94 check log";

// Runs one access to host parameters; a failure is dropped without a line,
// and the audio step goes on after it.
template <class Body>
void guarded(Body body) {
    try {
        body();
    } catch (const std::exception&) {
    }
}

std::string trimmedEnd(std::string text) {
    const size_t end = text.find_last_not_of(" \n\r");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

}  // namespace

void GenericEffect::applyRenderAudio(ValueMap& values, double time, AudioVisualizerData& monitor) {
    const AudioJobStatus job = getAudioJobStatus();
    if (definition.hasAudioReactive()) {
        pickUpToolAnalysis();
        loadChosenAudioFile(job);
        if (!applyAudioModulation(values, time, monitor) && !getAudioCache()) {
            // No analysis: only the monitor switches follow their parameters;
            // the rest keeps what the last filling left.
            guarded([&] {
                if (paramExists(FK::kAudioShowMonitor))
                    monitor.showMonitor =
                        fetchBooleanParam(FK::kAudioShowMonitor)->getValueAtTime(time) ? 1 : 0;
            });
            guarded([&] {
                if (paramExists(FK::kAudioShowDimmedEffect))
                    monitor.showDimmedEffect =
                        fetchBooleanParam(FK::kAudioShowDimmedEffect)->getValueAtTime(time) ? 1 : 0;
            });
        }
    }
    const AudioJobStatus now = getAudioJobStatus();
    monitor.toolRunning = now.running ? 1 : 0;
    monitor.progressDone = now.progressDone;
    monitor.progressTotal = now.progressTotal;
    monitor.extractingStems = now.extractsStems;
}

void GenericEffect::pickUpToolAnalysis() {
    const PendingAnalysis pending = getPendingAnalysisSnapshot();
    const bool completed = pending.complete && !pending.analysisPath.empty();
    if (!completed && !pending.failed) return;
    // Clears what this render handled, unless a launch has started another
    // hand-over meanwhile (the load below may take seconds).
    auto clearHandled = [&](auto clear) {
        std::lock_guard<std::mutex> lock(sharedStateMutex);
        if (pendingHandOver == pending.handOver) clear();
    };
    // The outcome belongs to the file the job analysed: once the user has
    // chosen another (or none), it would replace what that choice loaded
    // and reported, so it is dropped. Without the parameter it is applied.
    // A choice made during this step acts on its own and prevails.
    const uint64_t seen = getAudioChoice();
    std::optional<std::string> chosen;
    guarded([&] { chosen = chosenAudioFile(); });
    const bool superseded = chosen && *chosen != trimmedEnd(pending.audioSource);
    auto logDropped = [&] {
        log().logMessage(LOG_INFO, "Async analysis for '%s' dropped: the audio file is now '%s'",
                         pending.audioSource.c_str(), chosen->c_str());
    };

    if (completed && superseded) {
        logDropped();
    } else if (completed) {
        log().logMessage(LOG_INFO, "Async analysis complete \xE2\x80\x94 loading '%s'",
                         pending.analysisPath.c_str());
        if (loadAnalysis(pending.analysisPath, trimmedEnd(pending.audioSource), seen)) {
            log().logMessage(LOG_INFO, "Audio data loaded successfully from async analysis");
            // The menus are rebuilt on the parameter-change thread, not here.
            stemDropdownsNeedRebuild.store(true);
            guarded([&] {
                // Toggled and set back, so that the host renders again and the banner goes.
                if (!paramExists(FK::kAudioShowMonitor)) return;
                OFX::BooleanParam* show = fetchBooleanParam(FK::kAudioShowMonitor);
                const bool value = show->getValue();
                show->setValue(!value);
                show->setValue(value);
            });
        } else {
            setAudioCache(nullptr, getLoadedAudioPath(), seen);
        }
    }
    if (completed) {
        clearHandled([&] {
            analysisComplete.store(false);
            pendingAnalysisPath.clear();
            pendingAudioSource.clear();
        });
    }
    if (pending.failed) {
        log().logMessage(LOG_ERROR, "Async analysis failed for '%s'", pending.audioSource.c_str());
        clearHandled([&] {
            pendingAudioSource.clear();
            analysisFailed.store(false);
        });
        if (superseded)
            logDropped();
        else
            tellAudioStatus(kAnalysisFailedStatus, seen);
    }
}

std::optional<std::string> GenericEffect::chosenAudioFile() const {
    OFX::StringParam* param = hostString(FK::kAudioFile);
    if (!param) return std::nullopt;
    std::string path;
    param->getValue(path);
    return trimmedEnd(path);
}

void GenericEffect::loadChosenAudioFile(const AudioJobStatus& job) {
    // A running job's outcome comes first; a render after it looks again.
    if (job.running) return;
    // A choice made during this step acts on its own and prevails.
    const uint64_t seen = getAudioChoice();
    guarded([&] {
        const std::optional<std::string> chosen = chosenAudioFile();
        if (!chosen) return;
        const std::string& path = *chosen;
        // The analysis in hand belongs to the file chosen now, or there is
        // none: a host may give a render instance another file without a
        // change event.
        const bool inHand = path == getLoadedAudioPath();
        if (path.empty()) {
            // No file, no analysis: a status saved with the project (or left
            // by a job since) says nothing true any more.
            const std::optional<uint64_t> none = inHand ? seen : setAudioCache(nullptr, "", seen);
            if (none) tellAudioStatus("", none);
            return;
        }
        if (inHand) return;

        const bool audio = isAudioFile(path);
        const std::string analysisPath = audio ? companionPath(path) : path;
        if (audio && inspectChosenFile(path) != ChosenFile::Readable) {
            // Nothing in hand, so that the next render looks again.
            if (const std::optional<uint64_t> none = setAudioCache(nullptr, "", seen))
                tellAudioFileNotFound(path, none);
            return;
        }
        if (!audio || analysisIsThere(analysisPath)) {
            if (loadAnalysis(analysisPath, path, seen))
                rebuildStemDropdowns();
            else
                setAudioCache(nullptr, path, seen);
            return;
        }
        analyseChosenAudioFile(path, seen);
    });
}

bool GenericEffect::setStringIfChanged(const std::string& key, const std::string& text) {
    OFX::StringParam* param = hostString(key);
    if (!param) return false;
    try {
        std::string current;
        param->getValue(current);
        if (current != text) param->setValue(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
