/*
 * Evaluates audio modulation routes at one render time, writes the results into a map of parameter
 * values and fills a monitor record on the way. runAudioModulation drives the pass: it converts
 * the render time to audio time, records stem and channel readings, then takes each route in index
 * order from raw value through shapeRouteValue to its target. shapeRouteValue brackets the
 * dynamics with AudioRouteHistory's start and keep, which must get the same audio time and frame
 * step, with no other keep between them. Channels without analysis data are synthesized from beat
 * times or tap keyframes.
 */
#include "audio/AudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/AudioDataCache.h"

namespace {

constexpr const char* kStemPrefix = "KRVN_";
constexpr size_t kStemPrefixLength = 5;
constexpr const char* kLevelChannelName = "rms_energy";
constexpr int32_t kDefaultLevelChannel = 1;  // "rms_energy" in the default channel order
constexpr int32_t kPulseChannel = AudioChannels::GLOBAL_CHANNEL_START;
constexpr int32_t kDownbeatChannel = kPulseChannel + 1;
constexpr int32_t kLastBeatChannel = AudioChannels::TAP_CHANNEL_START - 1;
constexpr double kDefaultFrameRate = 30.0;
// A marker's pressTime above this records a press (kNoTapPress records none).
constexpr double kPressRecorded = -1e17;
// Half a frame: how close a keyframe lies to a live press that made it.
constexpr double kSamePressFrames = 0.5;

// The documented ranges of the slot settings. The host keeps its values in
// them; a value from elsewhere (an old project, a preset file) is held there
// too, so that no setting can divide by zero or raise a negative base.
struct Range {
    double low;
    double high;
};
// Stopping at 0.99 leaves at least 0.01 for the division by 1 - threshold, so the rescaling gain
// stays at or below about 100.
constexpr Range kThresholdRange{0.0, 0.99};
constexpr Range kOutputRange{-10.0, 10.0};  // range high and range low
constexpr Range kDelayRange{-5.0, 5.0};
constexpr Range kSmoothingRange{0.0, 5.0};
constexpr Range kAutoLevelWindowRange{0.1, 30.0};
constexpr Range kAttackDecayRange{0.001, 5.0};
constexpr Range kStiffnessRange{1.0, 2000.0};
constexpr Range kDampingRange{0.0, 1.0};

// NaN gives the low end.
double clampTo(double value, Range range) {
    // Written as a negation because an ordered comparison with NaN is false; testing value < low
    // would let NaN through to the return below.
    if (!(value >= range.low)) return range.low;
    return value > range.high ? range.high : value;
}

// A state value that overflowed or became NaN restarts from 0 instead of
// poisoning every later frame.
void keepFinite(double& value) {
    if (!std::isfinite(value)) value = 0.0;
}

bool hasStemPrefix(const std::string& name) {
    // The strict size test means the bare prefix does not count as prefixed, so withoutStemPrefix
    // never turns it into an empty name.
    return name.size() > kStemPrefixLength && name.compare(0, kStemPrefixLength, kStemPrefix) == 0;
}

std::string withoutStemPrefix(const std::string& name) {
    return hasStemPrefix(name) ? name.substr(kStemPrefixLength) : name;
}

// ASCII capitals only, independent of the process locale.
char asciiToUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Copies up to `count` characters of text, upper-cased, to out; returns the number copied.
int copyUpper(const std::string& text, char* out, int count) {
    // Writes no terminating NUL; the caller puts one at the returned length and needs a byte for
    // it beyond count.
    const int n = std::min(count, static_cast<int>(text.size()));
    for (int i = 0; i < n; ++i) out[i] = asciiToUpper(text[static_cast<size_t>(i)]);
    return n;
}

struct NamedColor {
    const char* name;
    int32_t index;
};
// Names are matched exactly, case included, after the prefix is removed: "KRVN_drums" gives 1,
// while "Drums" goes on to the hashed colours.
constexpr NamedColor kStemColors[] = {
    {"mix", 0},      {"drums", 1}, {"bass", 2},        {"vocals", 3},
    {"guitar", 4},   {"piano", 5}, {"other", 6},       {"synth", 7},
    {"strings", 8},  {"wind", 9},  {"percussion", 10}, {"background_vocals", 11},
    {"effects", 12},
};
constexpr int32_t kFirstHashedColor = 13;

}  // namespace

// The last beat at or before the time sets the pulse, which is 1 on the beat and decays until the
// next one: 0.1 s after a beat it is exp(-1), about 0.37. Before the first beat it is 0.
float synthesizeGlobalChannel(const AudioDataCache& analysis, int32_t channel, double seconds,
                              int32_t pulsesPerMeasure, int32_t beatOffset) {
    if (channel < kPulseChannel || channel > kLastBeatChannel) return 0.0f;
    if (analysis.beatTimes.empty()) return 0.0f;
    const int32_t n = analysis.getBeatCountAtTime(seconds);
    if (n <= 0) return 0.0f;
    double d = seconds - analysis.beatTimes[static_cast<size_t>(n - 1)];
    if (d < 0) d = 0;
    const float pulse = static_cast<float>(std::exp(-d / PULSE_DECAY_SEC));
    if (channel == kPulseChannel) return pulse;

    const int64_t m = pulsesPerMeasure <= 0 ? 1 : pulsesPerMeasure;
    // Widened to 64 bits so that adding the offset cannot overflow. With 4 pulses per measure,
    // offset 0 and n = 6, the position is 5 % 4 = 1, so the channel after the downbeat carries the
    // pulse.
    int64_t position = (int64_t{n} - 1 + beatOffset) % m;
    // The remainder takes the sign of the dividend in C++: with m = 4, a sum of -1 leaves -1,
    // which becomes 3, the last beat of the measure.
    if (position < 0) position += m;
    return channel - kDownbeatChannel == position ? pulse : 0.0f;
}

float synthesizeTapChannel(const TapTrackKeys* track, double time, double frameRate, double latency,
                           const TapLiveMarker* marker, std::chrono::steady_clock::time_point now) {
    // The negated test also turns away a NaN frame rate, besides zero and negative ones.
    if (!track || !(frameRate > 0)) return 0.0f;
    // Looking ahead by the latency makes the pulse start early. At 30 frames per second and 0.25
    // s, the query is 7.5 frames ahead, so a key at frame 100 starts its pulse at 92.5 and has
    // fallen to exp(-2.5), about 0.08, at frame 100.
    const double query = time + latency * frameRate;
    double key = 0;
    if (!track->latestKeyAtOrBefore(query, key)) return 0.0f;

    double decay = PULSE_DECAY_SEC;
    // The longer decay is given only when the keyframe just found is the one the live press made;
    // an older or later key keeps the normal decay.
    if (marker && marker->pressTime > kPressRecorded &&
        std::fabs(key - marker->pressTime) < kSamePressFrames) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - marker->pressedAt).count();
        // The window runs on the steady clock, not the timeline, so the same render time can give
        // a different value once the window has passed.
        if (elapsed < TAP_LIVE_WINDOW_MS) decay = TAP_LIVE_DECAY_SEC;
    }
    return static_cast<float>(std::exp(-((query - key) / frameRate) / decay));
}

void makeStemLabel(const std::string& name, char* buffer, int maxLength) {
    if (maxLength < 0) maxLength = 0;
    int n = 0;
    // "K_" needs two characters, so a shorter limit falls back to a plain cut of the full name.
    // With a limit of 5, "KRVN_drums" becomes "K_DRU" and "vocals" becomes "VOCAL".
    if (hasStemPrefix(name) && maxLength >= 2) {
        buffer[n++] = kStemPrefix[0];
        buffer[n++] = '_';
        n += copyUpper(name.substr(kStemPrefixLength), buffer + n, maxLength - 2);
    } else {
        n = copyUpper(name, buffer, maxLength);
    }
    buffer[n] = '\0';
}

int32_t stemNameToColorIndex(const std::string& name) {
    const std::string base = withoutStemPrefix(name);
    for (const NamedColor& color : kStemColors)
        if (base == color.name) return color.index;
    // h = h * 31 + c over the name's bytes taken as signed char, in 32 bits
    // with wrap-around: unsigned arithmetic gives the same low bits defined.
    uint32_t h = 0;
    for (char c : base)
        h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    // The low two bits spread unknown names over colours 13 to 16. For "fx", h is 102 * 31 + 120 =
    // 3282, whose low bits are 2, giving 15; an empty name gives 13.
    return kFirstHashedColor + static_cast<int32_t>(h & 3u);
}

int32_t remappedStemOption(const std::vector<std::string>& oldStems, int32_t oldValue,
                           const std::vector<std::string>& newStems) {
    if (oldStems.empty())
        return oldValue >= 0 && static_cast<size_t>(oldValue) < newStems.size() ? oldValue : 0;
    if (oldValue < 0 || static_cast<size_t>(oldValue) >= oldStems.size()) return 0;
    const std::string& oldName = oldStems[static_cast<size_t>(oldValue)];
    // Without this an empty old name could match an empty new one instead of falling back to
    // option 0.
    if (oldName.empty()) return 0;
    // The first match wins when a name occurs twice. With old stems mix, drums, bass and new stems
    // mix, bass, old value 2 becomes 1.
    const auto found = std::find(newStems.begin(), newStems.end(), oldName);
    return found == newStems.end() ? 0 : static_cast<int32_t>(found - newStems.begin());
}

// NaN and infinity make the difference NaN, so the comparison fails and they count as samples.
bool AudioRouteHistory::isWholeFrame(double frames) {
    return std::fabs(frames - std::round(frames)) <= kSameTimeFrames;
}

AudioRouteHistory::Start AudioRouteHistory::start(double audioTime, double frameStep, bool wholeFrame) const {
    Near near;
    frames_.look(audioTime, frameStep, wholeFrame, near);
    // Whole frames never look at samples, so that samples cannot change them.
    if (!wholeFrame) samples_.look(audioTime, frameStep, true, near);
    // A state exactly one frame back wins even over a nearer one: a sample at frame 10.5 continues
    // from a kept 9.5 rather than from 10. Passing frameStep, not the measured difference, keeps
    // rounding out of the step.
    if (near.frameBefore) return {near.frameBefore->left, frameStep, near.same, wholeFrame};
    if (near.latestBefore)
        return {near.latestBefore->left, audioTime - near.latestBefore->time, near.same, wholeFrame};
    // Nothing earlier is in reach, but this time was evaluated before. Restarting from the state
    // that evaluation began with gives a repeated render the same start instead of advancing the
    // dynamics again.
    if (near.same >= 0) {
        const Kept& same = (wholeFrame ? frames_ : samples_).at(near.same);
        return {same.before, same.step, near.same, wholeFrame};
    }
    return {wholeFrame || !latestIsSample_ ? latestFrame_ : latestSample_, frameStep, -1, wholeFrame};
}

// The entry in from is a slot number, so it must come from the latest start for this very time; a
// keep in between could have given that slot to another time.
void AudioRouteHistory::keep(double audioTime, double frameStep, const Start& from,
                             const AudioRouteState& left) {
    (from.wholeFrame ? latestFrame_ : latestSample_) = left;
    latestIsSample_ = !from.wholeFrame;
    // A NaN time would break the ascending order that the binary searches over byTime_ rely on, so
    // such a time only updates the latest states.
    if (!std::isfinite(audioTime)) return;
    Store& store = from.wholeFrame ? frames_ : samples_;
    uint32_t slot = 0;
    if (from.entry >= 0) {
        // The time stays the first one seen, so that no rounding drifts it.
        slot = static_cast<uint32_t>(from.entry);
        // The slot leaves its old place in the evaluation order first, because fill appends it
        // again at the newest end.
        store.unlink(slot);
    } else {
        // At 24 frames per second this asks for about 240 frames; rates above kMaxKeptRate get the
        // room of that rate, and rates below 1 that of 1.
        const double rate = std::clamp(1.0 / frameStep, 1.0, kMaxKeptRate);
        const auto frames = static_cast<size_t>(std::ceil(kKeptSeconds * rate));
        // Both kinds are made at once, so that a route's first sample allocates nothing either.
        if (frames > reservedFrames_) {
            reservedFrames_ = frames;
            // The extra entry lets both ends of the kept span fit: n frame steps join n + 1 times.
            frames_.reserve(frames + 1);
            samples_.reserve(frames * (kSamplesPerFrame - 1));
        }
        // The room asked for here never exceeds what was reserved, so take does not reallocate.
        slot = store.take(from.wholeFrame ? frames + 1 : frames * (kSamplesPerFrame - 1), audioTime);
    }
    store.fill(slot, from, left);
}

// Called once per store with the same near, so results accumulate. The pointers it leaves point
// into kept_ and hold only until the store next changes; start copies the states out before
// returning.
void AudioRouteHistory::Store::look(double audioTime, double frameStep, bool own, Near& near) const {
    const double tolerance = kSameTimeFrames * frameStep;
    // The kept times from two frames before audioTime to audioTime, ascending.
    auto slot = std::lower_bound(byTime_.begin(), byTime_.end(), audioTime - 2.0 * frameStep - tolerance,
                                 [this](uint32_t k, double time) { return kept_[k].time < time; });
    const Kept* latestBefore = nullptr;
    // The upper bound includes the tolerance so that an entry for the same time, rounded slightly
    // later, is still found.
    for (; slot != byTime_.end() && kept_[*slot].time <= audioTime + tolerance; ++slot) {
        const Kept& k = kept_[*slot];
        const double passed = audioTime - k.time;
        // An entry within the tolerance is the evaluation's own time and never counts as a
        // predecessor, whichever store it is in.
        if (std::fabs(passed) <= tolerance) {
            if (own) near.same = static_cast<int>(*slot);
        } else if (passed > 0) {
            if (std::fabs(passed - frameStep) <= tolerance) near.frameBefore = &k;
            latestBefore = &k;
        }
    }
    // The scan ascends, so the last predecessor seen is the latest of this store. It replaces one
    // from the other store only when strictly later.
    if (latestBefore && (!near.latestBefore || latestBefore->time > near.latestBefore->time))
        near.latestBefore = latestBefore;
}

void AudioRouteHistory::Store::reserve(size_t room) {
    kept_.reserve(room);
    byTime_.reserve(room);
}

uint32_t AudioRouteHistory::Store::take(size_t room, double audioTime) {
    auto byTime = [this](uint32_t k, double time) { return kept_[k].time < time; };
    // The room only grows, so a return to a lower frame rate drops no kept times.
    room_ = std::max(room_, room);
    uint32_t slot = 0;
    if (kept_.size() < room_) {
        slot = static_cast<uint32_t>(kept_.size());
        kept_.push_back(Kept{});
    } else {
        // The least recently evaluated time makes room.
        slot = oldest_;
        unlink(slot);
        // The slot is found by its old time, which must still be in place here. Equal times may
        // share the list, and lower_bound gives the first of them, so the loop steps on to the
        // slot itself.
        auto at = std::lower_bound(byTime_.begin(), byTime_.end(), kept_[slot].time, byTime);
        while (*at != slot) ++at;
        byTime_.erase(at);
    }
    // Set only once the slot is out of byTime_; changing the time of a listed slot would leave the
    // list unsorted.
    kept_[slot].time = audioTime;
    byTime_.insert(std::lower_bound(byTime_.begin(), byTime_.end(), audioTime, byTime), slot);
    return slot;
}

void AudioRouteHistory::Store::fill(uint32_t slot, const Start& from, const AudioRouteState& left) {
    Kept& k = kept_[slot];
    k.step = from.step;
    k.before = from.state;
    k.left = left;
    // Links the slot in behind the previous newest; in an empty order it becomes the oldest as
    // well.
    k.older = newest_;
    k.newer = kNone;
    (newest_ == kNone ? oldest_ : kept_[newest_].newer) = slot;
    newest_ = slot;
}

// Mends the neighbours, or the ends of the order, around the slot. The slot's own links stay as
// they were, so fill must follow before the order is used again; its entry in byTime_ is not
// touched.
void AudioRouteHistory::Store::unlink(uint32_t slot) {
    Kept& k = kept_[slot];
    (k.older == kNone ? oldest_ : kept_[k.older].newer) = k.newer;
    (k.newer == kNone ? newest_ : kept_[k.newer].older) = k.older;
}

namespace {

// Threshold, auto level, envelope and spring on one raw value. route is null
// for routes beyond the stateful ones, which are only thresholded.
double shapeRouteValue(double v, const AudioRouteSettings& s, AudioRouteHistory* route, double audioTime,
                       bool wholeFrame, double dt) {
    const double threshold = clampTo(s.threshold, kThresholdRange);
    // What lies above the threshold is stretched back to start at 0, so the value does not leap on
    // crossing it: at threshold 0.5, an input of 0.75 gives 0.5 and 1 stays 1.
    if (threshold > 0) v = v <= threshold ? 0.0 : (v - threshold) / (1.0 - threshold);
    if (!route || !(s.autoLevel || s.envelope || s.spring)) return v;
    const AudioRouteHistory::Start start = route->start(audioTime, dt, wholeFrame);
    AudioRouteState state = start.state;
    const double step = start.step;

    // A jump of the audio time (scrubbing, a loop) starts the dynamics at the
    // current value instead of sweeping from a stale one. The auto level then
    // tracks from the value it reads, so it passes that value at the jump.
    const bool followsTime = s.envelope || s.spring;
    // The limit matches the reach of the history's lookup, so a state continued from a kept
    // neighbour is not taken for a jump. At 30 frames per second it is about 0.067 s, in either
    // direction. The negative initial time makes a first evaluation no jump.
    const bool jump =
        followsTime && state.lastAudioTime >= 0 &&
        std::fabs(audioTime - state.lastAudioTime) > 2.0 * dt + AudioRouteHistory::kSameTimeFrames * dt;
    if (jump) {
        state.autoLevelPeak = v;
        state.autoLevelFloor = v;
    }

    if (s.autoLevel) {
        // The share of the distance to cover in this step. Being exponential in the step, two half
        // steps cover as much as one whole step.
        const double a = 1.0 - std::exp(-step / clampTo(s.autoLevelWindow, kAutoLevelWindowRange));
        double& peak = state.autoLevelPeak;
        double& floor = state.autoLevelFloor;
        // The peak rises at once and sinks slowly towards the value; the floor does the reverse.
        peak = v > peak ? v : peak + (v - peak) * a;
        floor = floor > v ? v : floor + (v - floor) * a;
        keepFinite(peak);
        keepFinite(floor);
        const double range = peak - floor;
        // With peak 0.8 and floor 0.2, a value of 0.65 becomes 0.75. When the two nearly meet, as
        // right after a jump, the value passes unscaled rather than being divided by almost
        // nothing.
        if (range > 0.001) v = std::clamp((v - floor) / range, 0.0, 1.0);
    }

    if (followsTime) {
        // Done after the auto level, so the envelope and spring start at rest on the levelled
        // value.
        if (jump) {
            state.springPosition = v;
            state.envelopeValue = v;
            state.springVelocity = 0.0;
        }
        state.lastAudioTime = audioTime;

        double& envelope = state.envelopeValue;
        if (s.envelope) {
            // A rising value uses attack and a falling one decay, as time constants: after t
            // seconds about 63 percent of the distance is covered.
            const double t = clampTo(v > envelope ? s.attack : s.decay, kAttackDecayRange);
            envelope = envelope + (v - envelope) * (1.0 - std::exp(-step / t));
        } else {
            envelope = v;
        }
        keepFinite(envelope);

        double& position = state.springPosition;
        double& velocity = state.springVelocity;
        if (s.spring) {
            // The velocity is updated before the position that uses it; the other order would add
            // energy to the oscillation. With stiffness 850, damping 0.1, a distance of 1 and a
            // step of 1/60 s, the velocity reaches 14.17, is damped to 12.75, and moves the
            // position by 0.2125.
            velocity += clampTo(s.stiffness, kStiffnessRange) * (envelope - position) * step;
            // The exponent makes damping independent of the frame rate: at 30 frames per second
            // 0.1 leaves 0.9 squared, or 0.81, of the velocity per frame.
            velocity *= std::pow(1.0 - clampTo(s.damping, kDampingRange), step * 60.0);
            position += velocity * step;
        } else {
            position = envelope;
        }
        keepFinite(velocity);
        keepFinite(position);
        keepFinite(state.autoLevelPeak);
        keepFinite(state.autoLevelFloor);
        v = position;
    }
    route->keep(audioTime, dt, start, state);
    return v;
}

}  // namespace

void runAudioModulation(const AudioDataCache& analysis, const AudioModulationInputs& in,
                        std::map<std::string, ParameterValue>& values,
                        AudioRouteHistory (&routes)[kMaxStatefulRoutes], AudioVisualizerData& record) {
    // Leaves before the record is cleared, so the record too keeps its previous content.
    if (!analysis.loaded) return;

    const int32_t slotCount = in.slotCount;
    const double f = in.frameRate > 0 && std::isfinite(in.frameRate) ? in.frameRate : kDefaultFrameRate;
    // Still in frames: render time 130 on a timeline starting at 100 with offset 10 gives 40,
    // which is 1.33 s at 30 frames per second.
    const double audioFrames = (in.renderTime - in.timelineStart) + in.timelineOffset;
    const double audioTime = audioFrames / f;
    const bool wholeFrame = AudioRouteHistory::isWholeFrame(audioFrames);
    const double dt = 1.0 / f;
    const int32_t pulsesPerMeasure = std::max<int32_t>(in.pulsesPerMeasure, 1);

    std::memset(&record, 0, sizeof record);
    record.routeCount = slotCount;
    // 0 is a valid channel and a valid stem, so routes that are not evaluated need -1 to stand
    // apart.
    for (int r = 0; r < AudioVisualizerData::kMaxRoutes; ++r) {
        record.routeChannels[r] = -1;
        record.routeStems[r] = -1;
    }

    // Stems: level, colour and short label of each stem shown.
    const int32_t stemCount =
        static_cast<int32_t>(std::min<size_t>(analysis.stems.size(), AudioVisualizerData::kMaxStems));
    record.stemCount = stemCount;
    int32_t levelChannel = analysis.getChannelIndex(kLevelChannelName);
    if (levelChannel < 0) levelChannel = kDefaultLevelChannel;
    for (int32_t j = 0; j < stemCount; ++j) {
        const std::string& name = analysis.stems[static_cast<size_t>(j)];
        record.stemLevels[j] = analysis.getStemValueAtTime(j, audioTime, levelChannel);
        record.stemColorIndex[j] = stemNameToColorIndex(name);
        makeStemLabel(name, record.stemLabels[j], AudioVisualizerData::kStemLabelBytes - 1);
    }

    // The selected route's stem and source.
    const int32_t selected = in.selectedRoute;
    int32_t selectedStem = 0;
    record.selectedSource = -1;
    if (selected >= 0 && selected < slotCount) {
        selectedStem = in.selectedRouteStem;
        // The option counts from 1 with 0 for none, so option 1 is channel 0.
        if (in.selectedRouteSource > 0) record.selectedSource = in.selectedRouteSource - 1;
    }
    if (selectedStem < 0 || selectedStem >= stemCount) selectedStem = 0;
    record.selectedStem = selectedStem;
    record.selectedRoute = selected;

    // Every channel of the selected stem at the audio time.
    record.channelCount = AudioVisualizerData::kChannels;
    // Capped so that a document with more channels cannot write into the entries of the
    // synthesized ones, filled next.
    const int32_t analysisChannels = std::min(analysis.channelCount, AudioChannels::GLOBAL_CHANNEL_START);
    for (int32_t c = 0; c < analysisChannels; ++c)
        record.channelValues[c] = analysis.getStemValueAtTime(selectedStem, audioTime, c);
    for (int32_t c = AudioChannels::GLOBAL_CHANNEL_START; c < AudioChannels::GLOBAL_CHANNEL_END; ++c) {
        if (AudioChannels::isTapChannel(c)) {
            const int track = c - AudioChannels::TAP_CHANNEL_START;
            // Tap keyframes lie on the timeline, so this takes the render time and not the audio
            // time.
            record.channelValues[c] = synthesizeTapChannel(in.tapTracks[track], in.renderTime, f,
                                                           in.tapLatency, in.tapMarkers[track], in.now);
        } else {
            record.channelValues[c] =
                synthesizeGlobalChannel(analysis, c, audioTime, pulsesPerMeasure, in.beatOffset);
        }
    }

    // The selected stem is 0 even when the analysis has no stems, so the index is valid only
    // behind this test.
    if (!analysis.stems.empty()) {
        const std::string name = withoutStemPrefix(analysis.stems[static_cast<size_t>(selectedStem)]);
        const int n =
            copyUpper(name, record.selectedStemLabel, AudioVisualizerData::kSelectedStemLabelBytes - 1);
        record.selectedStemLabel[n] = '\0';
    }

    record.showMonitor = in.showMonitor ? 1 : 0;
    record.showDimmedEffect = in.showDimmedEffect ? 1 : 0;

    // A negative slot count must become 0 before the cast, or it would turn into a huge unsigned
    // number.
    const size_t routeCount = std::min(in.routes.size(), static_cast<size_t>(std::max(slotCount, 0)));
    for (size_t i = 0; i < routeCount; ++i) {
        if (!in.routes[i]) continue;
        const AudioRouteSettings& s = *in.routes[i];
        if (s.source <= 0) continue;
        // A muted route is still shaped and recorded, so its dynamics stay current and unmuting
        // does not resume from an old state.
        const bool muted = s.mute || in.muteAll;
        const int32_t channel = s.source - 1;
        const bool synthesized = AudioChannels::isGlobalChannel(channel);
        if (!synthesized && channel >= analysis.channelCount) continue;

        // An invalid stem option falls back to the mix. Without a mix the index is -1, which the
        // analysis reads as 0.
        int32_t stem = analysis.mixStemIndex;
        if (!synthesized && s.stem >= 0 && static_cast<size_t>(s.stem) < analysis.stems.size()) stem = s.stem;
        const double delay = clampTo(s.delay, kDelayRange);
        // A positive delay reads later audio: 0.5 takes the value half a second ahead.
        const double query = audioTime + delay;

        double v = 0;
        if (AudioChannels::isTapChannel(channel)) {
            const int track = channel - AudioChannels::TAP_CHANNEL_START;
            v = synthesizeTapChannel(in.tapTracks[track], in.renderTime + delay * f, f, in.tapLatency,
                                     in.tapMarkers[track], in.now);
        } else if (synthesized) {
            v = synthesizeGlobalChannel(analysis, channel, query, pulsesPerMeasure, in.beatOffset);
        } else {
            v = analysis.getSmoothedStemValueAtTime(stem, query, channel,
                                                    clampTo(s.smoothing, kSmoothingRange));
        }

        const bool stateful = i < static_cast<size_t>(kMaxStatefulRoutes);
        // The history gets the audio time without the delay, so changing the delay does not look
        // like a jump.
        v = shapeRouteValue(v, s, stateful ? &routes[i] : nullptr, audioTime, wholeFrame, dt);

        const double low = clampTo(s.offset, kOutputRange);
        const double high = clampTo(s.amplitude, kOutputRange);
        // Low 2 and high 5 turn 0.5 into 3.5; a high below the low inverts the response. The value
        // is not clamped here, so a spring's overshoot can leave the range.
        const double output = low + (high - low) * v;

        if (stateful) {
            record.routeValues[i] = static_cast<float>(v);
            record.routeChannels[i] = channel;
            record.routeMuted[i] = muted ? 1 : 0;
            record.routeStems[i] = s.stem;
            // One past the highest route evaluated, so skipped routes below it are included in the
            // count.
            record.activeRouteCount = static_cast<int32_t>(i) + 1;
        }
        if (muted) continue;

        if (s.target < 0 || static_cast<size_t>(s.target) >= in.targets.size()) continue;
        const auto target = values.find(in.targets[static_cast<size_t>(s.target)]);
        if (target == values.end()) continue;
        // Reads what earlier routes left, so routes on one target stack in slot order: from 1,
        // adding 0.5 and then multiplying by 2 gives 3.
        const double x = target->second.asDouble();
        double result = x;
        switch (s.op) {
            case kOperatorAdd:
                result = x + output;
                break;
            case kOperatorMultiply:
                result = x * output;
                break;
            case kOperatorReplace:
                result = output;
                break;
            default:
                break;
        }
        target->second = ParameterValue(result);
    }
}
