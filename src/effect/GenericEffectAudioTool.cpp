// The instance's side of the audio tool runner: starting a job and the
// atomics that its callbacks fill for the next render.

#include <exception>
#include <memory>
#include <string>

#include "audio/AudioToolManager.h"
#include "common/FrameworkKeys.h"
#include "common/Logger.h"
#include "effect/GenericEffect.h"

namespace FK = FrameworkKeys;

namespace {

constexpr const char* kAlreadyRunningStatus = "Analysis already running — please wait...";
constexpr const char* kStemsWord = "--stems";

}  // namespace

bool GenericEffect::launchKorvaneAudio(const std::string& audioPath, const std::string& extraArgs) {
    Logger* log = Logger::getInstance();
    bool refused = false;
    {
        std::lock_guard<std::mutex> lock(audioLaunchMutex);
        if (!audioTool) audioTool = std::make_shared<AudioToolManager>();
        if (audioTool->isRunning()) {
            refused = true;
        } else {
            // The flags are cleared before the paths are rewritten, so a render
            // never pairs a new path with the last job's outcome.
            analysisComplete.store(false);
            analysisFailed.store(false);
            setPendingAnalysis(companionPath(audioPath), audioPath);
            analysisProgressDone.store(0);
            analysisProgressTotal.store(0);
            lastLaunchExtractsStems.store(extraArgs.find(kStemsWord) != std::string::npos ? 1 : 0);

            // Both callbacks run on the runner's worker thread (a completion for
            // a missing tool on this one); the destructor joins that thread
            // before anything they touch goes away.
            audioTool->launchAsync(
                audioPath, extraArgs, companionPath(audioPath),
                [this](int32_t done, int32_t total) {
                    analysisProgressDone.store(done);
                    analysisProgressTotal.store(total);
                },
                [this](bool success) {
                    if (success) {
                        analysisComplete.store(true);
                        return;
                    }
                    {
                        std::lock_guard<std::mutex> stateLock(sharedStateMutex);
                        pendingAnalysisPath.clear();
                    }
                    analysisFailed.store(true);
                });
        }
    }

    if (refused) {
        log->logMessage(LOG_INFO, "launchKorvaneAudio: analysis already running, ignoring click");
        tellAudioStatus(kAlreadyRunningStatus);
        return false;
    }

    // Flip the monitor switch and back so that the host renders again and the
    // banner shows the job.
    try {
        if (paramExists(FK::kAudioShowMonitor)) {
            OFX::BooleanParam* monitor = fetchBooleanParam(FK::kAudioShowMonitor);
            const bool shown = monitor->getValue();
            monitor->setValue(!shown);
            monitor->setValue(shown);
        }
    } catch (const std::exception&) {
        // As above: without the switch the next render still picks the job up.
    }
    return true;
}

bool GenericEffect::changedAudioToolButton(const std::string& paramName) {
    const bool extract = paramName == FK::kExtractStems;
    if (!extract && paramName != FK::kAnalyzeAudio) return false;
    Logger* log = Logger::getInstance();
    try {
        if (!paramExists(FK::kAudioFile)) return true;
        std::string audioPath;
        fetchStringParam(FK::kAudioFile)->getValue(audioPath);
        if (audioPath.empty()) {
            log->logMessage(LOG_INFO, "%s: No audio file selected", paramName.c_str());
            return true;
        }
        if (!extract) {
            launchKorvaneAudio(audioPath,
                               AudioToolManager::jobArguments(AudioToolManager::Job::StemAnalysis));
            return true;
        }
        int model = 0;
        try {
            if (paramExists(FK::kStemModel)) fetchChoiceParam(FK::kStemModel)->getValue(model);
        } catch (const std::exception&) {
            model = 0;  // an unreadable choice keeps the first model
        }
        launchKorvaneAudio(audioPath,
                           AudioToolManager::jobArguments(AudioToolManager::Job::StemExtraction, model));
    } catch (const std::exception& e) {
        log->logMessage(LOG_ERROR, "%s exception: %s", paramName.c_str(), e.what());
    }
    return true;
}

GenericEffect::AudioJobStatus GenericEffect::getAudioJobStatus() const {
    AudioJobStatus status;
    {
        std::lock_guard<std::mutex> lock(audioLaunchMutex);
        status.running = audioTool && audioTool->isRunning();
    }
    status.complete = analysisComplete.load();
    status.failed = analysisFailed.load();
    status.progressDone = analysisProgressDone.load();
    status.progressTotal = analysisProgressTotal.load();
    status.extractsStems = lastLaunchExtractsStems.load();
    return status;
}
