// The instance's audio modulation: reading the routing parameters from the
// host, the stem menus and the live tap markers.

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "audio/AudioDataCache.h"
#include "audio/AudioProcessor.h"
#include "common/FrameworkKeys.h"
#include "common/Logger.h"
#include "effect/GenericEffect.h"

namespace {

// Feeds the effect's parameter values through the audio modulation and keeps the stem menus in
// step with the analysis. One evaluation takes a snapshot of the analysis, gathers global
// settings, tap tracks and slot routes from the host into one input structure, then hands that to
// runAudioModulation, which works on the caller's values and record and on the instance's
// routeStates. The menu methods refill the per-slot stem choices, either from the loaded analysis
// or with placeholders when there is none to show. Host calls are wrapped so that one failing
// parameter costs its own setting or slot, not the whole pass.
Logger& log() {
    return *Logger::getInstance();
}

// Slot numbers in parameter names start at 1, so slot 3 gives the key followed by "_3".
std::string slotKey(const char* key, int slot) {
    return std::string(key) + "_" + std::to_string(slot);
}

// A tap track read through the host's keyframe calls. A host call that fails
// counts as no keyframe, so a broken track reads silent instead of failing
// the render.
class HostTapTrack : public TapTrackKeys {
  public:
    explicit HostTapTrack(const OFX::DoubleParam* param) : param(param) {}

    // With keys at 10 and 20 and a time of 15, the first lookup finds no key at 15 and the
    // backwards search gives 10. On false, keyTime is left unwritten, so callers must check the
    // result before using it.
    bool latestKeyAtOrBefore(double time, double& keyTime) const override {
        try {
            if (param->getNumKeys() == 0) return false;
            int index = param->getKeyIndex(time, OFX::eKeySearchNear);  // a key at the time itself
            if (index < 0) index = param->getKeyIndex(time, OFX::eKeySearchBackwards);
            if (index < 0) return false;
            keyTime = param->getKeyTime(index);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

  private:
    // Not owned: the parameter must outlive this object.
    const OFX::DoubleParam* param;
};

}  // namespace

// Publishes the record only when modulation ran; without a loaded analysis, this call leaves the
// visualizer data alone.
void GenericEffect::applyAudioModulation(std::map<std::string, ParameterValue>& values, double time) {
    AudioVisualizerData record{};
    if (applyAudioModulation(values, time, record)) setVisualizerData(record);
}

// Returns false before touching values or record when no loaded analysis is in hand. Otherwise it
// returns true, even if some settings or slots could not be read.
bool GenericEffect::applyAudioModulation(std::map<std::string, ParameterValue>& values, double time,
                                         AudioVisualizerData& record) {
    // One snapshot for the whole evaluation: a parameter change that replaces
    // the analysis meanwhile does not free this one.
    const std::shared_ptr<const AudioDataCache> analysis = getAudioCache();
    if (!analysis || !analysis->loaded) return false;

    const XMLEffectDefinition::AudioReactiveDef& section = definition.getAudioReactive();
    AudioModulationInputs in;
    in.renderTime = time;
    in.slotCount = section.slots;
    for (const XMLEffectDefinition::AudioReactiveTargetDef& target : section.targets)
        in.targets.push_back(target.name);

    // Every setting is read at the render time, as the effect's own
    // parameters are, so that a frame renders the same wherever the host's
    // time line stands. Global settings: each read alone; a missing
    // parameter or a failing host call leaves the default.
    auto guarded = [](auto read) {
        // For settings stored by assignment, a throwing host call never reaches the assignment, so
        // the field keeps its initial value.
        try {
            read();
        } catch (const std::exception&) {
        }
    };
    guarded([&] {
        // The host call reports both ends of the time line; only the start is kept.
        double last = 0;
        timeLineGetBounds(in.timelineStart, last);
    });
    guarded([&] {
        if (paramExists(FrameworkKeys::kAudioTimelineOffset))
            in.timelineOffset = fetchIntParam(FrameworkKeys::kAudioTimelineOffset)->getValueAtTime(time);
    });
    guarded([&] {
        if (paramExists(FrameworkKeys::kAudioMuteAll))
            in.muteAll = fetchBooleanParam(FrameworkKeys::kAudioMuteAll)->getValueAtTime(time);
    });
    guarded([&] {
        if (paramExists(FrameworkKeys::kAudioPulsesPerMeasure))
            in.pulsesPerMeasure = fetchIntParam(FrameworkKeys::kAudioPulsesPerMeasure)->getValueAtTime(time);
    });
    guarded([&] {
        if (paramExists(FrameworkKeys::kAudioBeatOffset))
            in.beatOffset = fetchIntParam(FrameworkKeys::kAudioBeatOffset)->getValueAtTime(time);
    });
    guarded([&] { in.frameRate = getFrameRate(); });

    // The selected route's stem and source.
    in.selectedRoute = getVizSelectedRoute();
    // The selected route counts from 0 and the parameter names from 1: route 0 reads the "_1"
    // parameters. A negative or too large route reads nothing and leaves both fields at their
    // defaults.
    if (in.selectedRoute >= 0 && in.selectedRoute < in.slotCount) {
        const int slot = in.selectedRoute + 1;
        // Stem and source are guarded apart, so that failing to read one does not lose the other.
        guarded([&] {
            in.selectedRouteStem =
                fetchChoiceParam(slotKey(FrameworkKeys::kAudioStem, slot))->getValueAtTime(time);
        });
        guarded([&] {
            in.selectedRouteSource =
                fetchChoiceParam(slotKey(FrameworkKeys::kAudioSource, slot))->getValueAtTime(time);
        });
    }

    // Tap tracks, their live markers and the latency.
    std::optional<HostTapTrack> tracks[FrameworkKeys::kAudioTapTrackCount];
    // The input structure holds plain pointers into these two local arrays. They must stay in
    // scope, and their elements in place, until runAudioModulation has returned.
    TapLiveMarker markers[FrameworkKeys::kAudioTapTrackCount];
    for (int t = 0; t < FrameworkKeys::kAudioTapTrackCount; ++t) {
        const std::string key = FrameworkKeys::kAudioTapTrackPrefix + std::to_string(t + 1);
        guarded([&] {
            if (paramExists(key)) tracks[t].emplace(fetchDoubleParam(key));
        });
        // A track whose parameter is missing or failed to fetch leaves its pointer as initialised;
        // the marker below is supplied either way.
        if (tracks[t]) in.tapTracks[t] = &*tracks[t];
        markers[t] = getTapLiveMarker(t);
        in.tapMarkers[t] = &markers[t];
    }
    guarded([&] {
        if (paramExists(FrameworkKeys::kAudioTapLatency))
            in.tapLatency = fetchDoubleParam(FrameworkKeys::kAudioTapLatency)->getValueAtTime(time);
    });
    guarded([&] {
        if (paramExists(FrameworkKeys::kAudioShowMonitor))
            in.showMonitor = fetchBooleanParam(FrameworkKeys::kAudioShowMonitor)->getValueAtTime(time);
    });
    guarded([&] {
        if (paramExists(FrameworkKeys::kAudioShowDimmedEffect))
            in.showDimmedEffect =
                fetchBooleanParam(FrameworkKeys::kAudioShowDimmedEffect)->getValueAtTime(time);
    });

    // The slots' settings, in their reading order. A slot whose source is
    // "None" is skipped before the rest is read.
    in.routes.resize(static_cast<size_t>(std::max(in.slotCount, 0)));
    // Each slot is read into a local and stored only once every read has succeeded. A slot that is
    // skipped or fails midway therefore keeps a default entry in routes, never a half-filled one,
    // and later slots keep their positions.
    for (int slot = 1; slot <= in.slotCount; ++slot) {
        try {
            AudioRouteSettings s;
            // These readers do not catch: a missing parameter throws and abandons the whole slot,
            // unlike the global settings above.
            auto choice = [&](const char* key) {
                return fetchChoiceParam(slotKey(key, slot))->getValueAtTime(time);
            };
            auto boolean = [&](const char* key) {
                return fetchBooleanParam(slotKey(key, slot))->getValueAtTime(time);
            };
            auto number = [&](const char* key) {
                return fetchDoubleParam(slotKey(key, slot))->getValueAtTime(time);
            };
            s.stem = choice(FrameworkKeys::kAudioStem);
            s.source = choice(FrameworkKeys::kAudioSource);
            if (s.source == 0) continue;
            s.mute = boolean(FrameworkKeys::kAudioMute);
            s.target = choice(FrameworkKeys::kAudioTarget);
            s.op = choice(FrameworkKeys::kAudioOperator);
            s.amplitude = number(FrameworkKeys::kAudioAmplitude);
            s.offset = number(FrameworkKeys::kAudioOffset);
            s.delay = number(FrameworkKeys::kAudioDelay);
            s.threshold = number(FrameworkKeys::kAudioThreshold);
            s.smoothing = number(FrameworkKeys::kAudioSmoothing);
            s.autoLevel = boolean(FrameworkKeys::kAudioAutolevel);
            s.autoLevelWindow = number(FrameworkKeys::kAudioAutolevelWindow);
            s.envelope = boolean(FrameworkKeys::kAudioEnvelope);
            s.spring = boolean(FrameworkKeys::kAudioSpringEnable);
            s.attack = number(FrameworkKeys::kAudioAttack);
            s.decay = number(FrameworkKeys::kAudioDecay);
            s.stiffness = number(FrameworkKeys::kAudioSpring);
            s.damping = number(FrameworkKeys::kAudioDamping);
            // Slot 1 goes to index 0, matching the zero-based selectedRoute.
            in.routes[static_cast<size_t>(slot - 1)] = s;
        } catch (const std::exception& e) {
            log().logMessage(LOG_ERROR, "Audio slot %d: failed to fetch params: %s", slot, e.what());
        }
    }
    // Taken from the same clock as the tap markers' time points, so the two can be compared.
    in.now = std::chrono::steady_clock::now();

    // routeStates belongs to the instance and outlasts this call, while the inputs are built
    // afresh each time.
    runAudioModulation(*analysis, in, values, routeStates, record);
    return true;
}

// Does nothing without a loaded analysis, leaving the current options in place.
void GenericEffect::rebuildStemDropdowns() {
    if (!definition.hasAudioReactive()) return;
    const std::shared_ptr<const AudioDataCache> analysis = getAudioCache();
    if (!analysis || !analysis->loaded) return;

    // The names the menus were last built from, fetched before setStemNames replaces them below;
    // the old selections are indices into this list.
    const std::vector<std::string> previous = getStemNames();
    const std::vector<std::string>& stems = analysis->stems;
    for (int slot = 1; slot <= definition.getAudioReactive().slots; ++slot) {
        try {
            const std::string key = slotKey(FrameworkKeys::kAudioStem, slot);
            if (!paramExists(key)) continue;
            OFX::ChoiceParam* choice = fetchChoiceParam(key);
            // Must be read before the options are reset, as the selection is worked out again from
            // it.
            const int oldValue = choice->getValue();
            choice->resetOptions();
            for (const std::string& stem : stems) choice->appendOption(stem);
            // An index alone would point at a different stem if the new list is ordered
            // differently, so the old names, old index and new names are all passed.
            choice->setValue(remappedStemOption(previous, oldValue, stems));
        } catch (const std::exception&) {
            // This slot keeps what the host has; the others are still rebuilt.
        }
    }
    // Stored after the loop, so that every slot is remapped against the same old list and the next
    // rebuild starts from this one.
    setStemNames(stems);
    log().logMessage(LOG_INFO, "Rebuilt stem dropdowns: %d stems", static_cast<int>(stems.size()));
}

// Needs no analysis and leaves the stored stem names unchanged.
void GenericEffect::applyDefaultStemPlaceholders() {
    if (!definition.hasAudioReactive()) return;
    for (int slot = 1; slot <= definition.getAudioReactive().slots; ++slot) {
        try {
            const std::string key = slotKey(FrameworkKeys::kAudioStem, slot);
            if (!paramExists(key)) continue;
            OFX::ChoiceParam* choice = fetchChoiceParam(key);
            const int oldValue = choice->getValue();
            choice->resetOptions();
            choice->appendOption(FrameworkKeys::kStemPlaceholderMix);
            // Starts at 1 because the mix entry already holds index 0, which makes
            // kStemPlaceholderCount options in total and keeps each number equal to its index.
            for (int stem = 1; stem < FrameworkKeys::kStemPlaceholderCount; ++stem)
                choice->appendOption(FrameworkKeys::kStemPlaceholderPrefix + std::to_string(stem));
            // Keeps the selection if the placeholder list has that index; a negative value, or one
            // equal to the count or above, falls back to the mix at 0.
            choice->setValue(oldValue >= 0 && oldValue < FrameworkKeys::kStemPlaceholderCount ? oldValue : 0);
        } catch (const std::exception&) {
            // This slot keeps what the host has; the others still get the placeholders.
        }
    }
    log().logMessage(LOG_INFO, "Applied default stem placeholders (16 slots)");
}

GenericEffect::TapLiveMarker GenericEffect::getTapLiveMarker(int tap) {
    // An index outside the tracks yields a marker with no press instead of reading past the array.
    if (tap < 0 || tap >= FrameworkKeys::kAudioTapTrackCount)
        return TapLiveMarker{kNoTapPress, std::chrono::steady_clock::time_point()};
    // The marker is copied out under the lock, so the caller can use it afterwards without holding
    // tapMutex.
    std::lock_guard<std::mutex> lock(tapMutex);
    return tapLiveMarkers[tap];
}
