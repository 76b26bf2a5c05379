/*
 * Builds and tears down one effect instance and guards the state its threads share. The
 * constructor parses the definition text, applies its debug level and fetches the clips from the
 * host; a definition that cannot be parsed throws, while a clip that cannot be fetched is only
 * logged. The destructor stops the audio tool before it frees textures and device memory. The
 * accessors that follow lock sharedStateMutex and hand out copies or shared pointers, so a caller
 * keeps what it read even if another thread replaces it.
 */
#include "effect/GenericEffect.h"

#include <stdexcept>

#include "common/FrameworkKeys.h"
#include "common/Logger.h"
#include "definition/EmbeddedDefinition.h"

namespace {

constexpr const char* kNoDebugLevel = "none";

Logger& log() {
    return *Logger::getInstance();
}

}  // namespace

// Uses the definition text built into the module. The path is not parsed as a definition; it gives
// the bundle name and appears in the log.
GenericEffect::GenericEffect(OfxImageEffectHandle handle, const std::string& xmlPath)
    : GenericEffect(handle, xmlPath, EMBEDDED_XML) {}

GenericEffect::GenericEffect(OfxImageEffectHandle handle, const std::string& path, const char* definitionText)
    : OFX::ImageEffect(handle), xmlPath(path), bundleName(deriveBundleName(path)) {
    textureCache.clear();
    for (TapLiveMarker& marker : tapLiveMarkers) {
        marker.pressTime = kNoTapPress;
        marker.pressedAt = std::chrono::steady_clock::time_point();
    }

    hostCaps = HostCapabilities::detect();
    log().logMessage(LOG_DEBUG, "GenericEffect constructor: %s", xmlPath.c_str());

    // A throw from here means the destructor does not run, only those of the members and the base.
    // Nothing above this point may take something that only ~GenericEffect gives back.
    if (!definitionText || !definition.parseFromEmbeddedXML(definitionText))
        throw std::runtime_error("Failed to parse embedded XML");
    log().logMessage(LOG_INFO, "Loaded XML from embedded binary (release build)");

    const std::string debugLevel = definition.getDebugLevel();
    // "none" leaves the logger at its current level. The logger is shared, so another level also
    // applies to whatever else logs through it.
    if (debugLevel != kNoDebugLevel) Logger::getInstance()->setDebugLevel(debugLevel);
    log().logMessage(LOG_DEBUG, "XML debug level: %s", debugLevel.c_str());

    // fetchClips catches failures of the single fetches itself; this outer catch covers the rest,
    // such as a throw from getContext, and still lets the instance come up.
    try {
        fetchClips();
    } catch (const std::exception& e) {
        log().logMessage(LOG_ERROR, "GenericEffect constructor error: %s", e.what());
    }
}

void GenericEffect::fetchClips() {
    const bool transitionContext = getContext() == OFX::eContextTransition;
    log().logMessage(LOG_INFO, "Effect instantiation context: %s (XML says transition=%s)",
                     transitionContext ? "TRANSITION" : "FILTER/GENERAL",
                     definition.isTransition() ? "yes" : "no");
    int clipCount = 0;

    // The constructor runs before any other action of this instance, but the
    // lock is the contract of clips.
    std::lock_guard<std::mutex> lock(paramMutex);
    if (transitionContext) {
        try {
            // Each clip is stored as soon as it is fetched, but the count rises only when both are
            // there: if the second fetch throws, the first stays in clips and clipCount stays 0.
            OFX::Clip* sourceFrom = fetchClip(FrameworkKeys::kSourceFromClip);
            clips[FrameworkKeys::kSourceFromClip] = sourceFrom;
            OFX::Clip* sourceTo = fetchClip(FrameworkKeys::kSourceToClip);
            clips[FrameworkKeys::kSourceToClip] = sourceTo;
            clipCount += 2;
            log().logMessage(LOG_INFO, "Fetched transition clips: SourceFrom, SourceTo");
        } catch (const std::exception& e) {
            log().logMessage(LOG_ERROR, "Failed to fetch transition clips: %s", e.what());
        }
        // A try of its own, so a host without this parameter still leaves the instance with its
        // two clips.
        try {
            transitionParam = fetchDoubleParam(FrameworkKeys::kTransition);
            log().logMessage(LOG_INFO, "Fetched host Transition parameter");
        } catch (const std::exception& e) {
            log().logMessage(LOG_ERROR, "Failed to fetch Transition param: %s", e.what());
        }
    } else {
        // The host's context decides which clips are fetched, not the definition. A mismatch is
        // logged and the definition's own inputs are fetched as for a filter.
        if (definition.isTransition())
            log().logMessage(LOG_ERROR,
                             "WARNING: Effect is defined as transition but host instantiated as "
                             "filter! Apply from Transitions bin, not Effects.");
        for (const XMLEffectDefinition::InputDef& input : definition.getInputs()) {
            // Inside the loop, so one input the host does not offer does not keep the later ones
            // from being fetched.
            try {
                OFX::Clip* clip = fetchClip(input.name);
                ++clipCount;
                if (clip) clips[input.name] = clip;
            } catch (const std::exception& e) {
                log().logMessage(LOG_ERROR, "Failed to fetch clip %s: %s", input.name.c_str(), e.what());
            }
        }
    }
    try {
        OFX::Clip* output = fetchClip(FrameworkKeys::kOutputClip);
        // Fetched under the host's name but stored under kOutputKey, so lookups in clips must use
        // that key.
        clips[FrameworkKeys::kOutputKey] = output;
        ++clipCount;
    } catch (const std::exception& e) {
        log().logMessage(LOG_ERROR, "Failed to fetch output clip: %s", e.what());
    }
    log().logMessage(LOG_DEBUG, "GenericEffect constructor completed: %d clips fetched", clipCount);
}

GenericEffect::~GenericEffect() {
    log().logMessage(LOG_DEBUG, "🔴 GenericEffect destructor START");
    // The tool runner's destructor cancels a running job and joins its worker,
    // so no completion callback can reach this instance afterwards.
    audioTool.reset();
    cleanupTextures();
    freeBundledResources();
    releaseDeviceResources();
    log().logMessage(LOG_DEBUG, "🔴 GenericEffect destroyed");
    // The members go in reverse declaration order: the pool's managers free
    // their pairs, then the analysis, the definition and the base.
}

void GenericEffect::releaseDeviceResources() {
    // The owners log a failed release; nothing more can be done about one
    // while the instance goes away. Textures go before the memory they read.
    effectOutputTexture.reset();
    pipelineOutputTextures.clear();

    if (effectOutputBuffer) {
        effectOutputBuffer.reset();
        log().logMessage(LOG_DEBUG, "Released cached effectOutput CUDA linear buffer");
    }
    if (!pipelineOutputBuffers.empty())
        log().logMessage(LOG_DEBUG, "Released %zu cached pipeline CUDA linear buffers",
                         pipelineOutputBuffers.size());
    pipelineOutputBuffers.clear();

    accumulationTextures.clear();
    if (!accumulationBuffers.empty())
        log().logMessage(LOG_DEBUG, "Released %zu accumulation buffer(s)", accumulationBuffers.size());
    accumulationBuffers.clear();
    accumulationNames.clear();

    if (!deviceBufferPointers.empty())
        log().logMessage(LOG_DEBUG, "Released %zu device buffer(s) (CUDA)", deviceBufferPointers.size());
    releaseDeviceBuffers();

    // The stream goes last, after the textures and buffers above, and only if this instance owns
    // it; a stream from elsewhere is left alone.
    if (ownsPluginStream && pluginStream) {
        pluginStream.reset();  // synchronised, then destroyed
        log().logMessage(LOG_DEBUG, "Destroyed plugin-owned CUDA stream");
        ownsPluginStream = false;
    }
}

// The copy of the pointer is made under the lock. Whoever holds it keeps that analysis alive, even
// when setAudioCache puts another in its place.
std::shared_ptr<const AudioDataCache> GenericEffect::getAudioCache() const {
    std::lock_guard<std::mutex> lock(sharedStateMutex);
    return audioCache;
}

std::string GenericEffect::getLoadedAudioPath() const {
    std::lock_guard<std::mutex> lock(sharedStateMutex);
    return loadedAudioPath;
}

// Read this before starting long work and pass it to setAudioCache as sinceChoice, to have a late
// result refused.
uint64_t GenericEffect::getAudioChoice() const {
    std::lock_guard<std::mutex> lock(sharedStateMutex);
    return audioChoice;
}

// Swaps analysis and path together and returns the new choice number. With sinceChoice the swap
// happens only if nothing was chosen since: a job reads 4, another call makes it 5, and the job's
// call with 4 returns nullopt and changes nothing. Without sinceChoice it always stores.
std::optional<uint64_t> GenericEffect::setAudioCache(std::shared_ptr<const AudioDataCache> cache,
                                                     const std::string& audioPath,
                                                     std::optional<uint64_t> sinceChoice) {
    std::shared_ptr<const AudioDataCache> previous;
    uint64_t made = 0;
    {
        std::lock_guard<std::mutex> lock(sharedStateMutex);
        if (sinceChoice && *sinceChoice != audioChoice) return std::nullopt;
        previous = std::move(audioCache);
        audioCache = std::move(cache);
        loadedAudioPath = audioPath;
        made = ++audioChoice;
    }
    // The old analysis dies here, outside the lock, unless a render still
    // holds its snapshot; then it dies with that snapshot.
    return made;
}

std::vector<std::string> GenericEffect::getStemNames() const {
    std::lock_guard<std::mutex> lock(sharedStateMutex);
    return stemNames;
}

// Any copy of the names is made for the parameter, before the lock is taken; under the lock they
// are only moved.
void GenericEffect::setStemNames(std::vector<std::string> names) {
    std::lock_guard<std::mutex> lock(sharedStateMutex);
    stemNames = std::move(names);
}

std::vector<std::string> GenericEffect::getUserPresetNames() const {
    std::lock_guard<std::mutex> lock(sharedStateMutex);
    return userPresetNames;
}

std::vector<std::string> GenericEffect::getFactoryPresetNames() const {
    std::lock_guard<std::mutex> lock(sharedStateMutex);
    return factoryPresetNames;
}

// Both lists change under one lock, but their getters lock separately, so two reads in a row can
// fall on either side of a change.
void GenericEffect::setPresetNames(std::vector<std::string> userNames,
                                   std::vector<std::string> factoryNames) {
    std::lock_guard<std::mutex> lock(sharedStateMutex);
    userPresetNames = std::move(userNames);
    factoryPresetNames = std::move(factoryNames);
}

// Both paths are copied under one lock, so they come from the same hand-over.
void GenericEffect::getPendingAnalysis(std::string& analysisPath, std::string& audioSource) const {
    std::lock_guard<std::mutex> lock(sharedStateMutex);
    analysisPath = pendingAnalysisPath;
    audioSource = pendingAudioSource;
}

void GenericEffect::setPendingAnalysis(const std::string& analysisPath, const std::string& audioSource) {
    std::lock_guard<std::mutex> lock(sharedStateMutex);
    pendingAnalysisPath = analysisPath;
    pendingAudioSource = audioSource;
    // Counts up even when the same paths are set again, so a reader can tell a new hand-over from
    // one it has already handled.
    ++pendingHandOver;
}

GenericEffect::PendingAnalysis GenericEffect::getPendingAnalysisSnapshot() const {
    PendingAnalysis pending;
    std::lock_guard<std::mutex> lock(sharedStateMutex);
    pending.handOver = pendingHandOver;
    pending.analysisPath = pendingAnalysisPath;
    pending.audioSource = pendingAudioSource;
    // A launch clears the flags before it sets the paths, and a job sets its
    // flag after its launch has set them: read here, they belong to these paths.
    pending.complete = analysisComplete.load();
    pending.failed = analysisFailed.load();
    return pending;
}
