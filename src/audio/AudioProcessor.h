#pragma once

// The audio modulation: at every render, each modulation slot (route) reads
// one channel of one stem of the loaded analysis at the current audio time,
// shapes it through threshold, auto level, envelope and spring, maps it into
// its output range and combines it with one target parameter's value in the
// render's value map. The same pass fills the audio monitor record.
//
// Everything here is pure: the effect instance reads the host's parameters
// into AudioModulationInputs and hands over the per-route state it keeps.
// Times: the render time and the tap keyframes are timeline times in frames;
// the audio time, delays, latencies and decay constants are in seconds.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/AudioVisualizerData.h"
#include "common/FrameworkKeys.h"
#include "definition/ParameterValue.h"

class AudioDataCache;

// Decay time constant, in seconds, of the pulse, beat and tap channels.
inline constexpr double PULSE_DECAY_SEC = 0.1;
// Decay time constant of a tap channel right after a live key press.
inline constexpr double TAP_LIVE_DECAY_SEC = 0.3;
// How long, in milliseconds, after a live key press the longer decay applies.
inline constexpr int TAP_LIVE_WINDOW_MS = 500;

// Routes from this index on are evaluated and applied but keep no dynamics
// state and do not appear in the monitor record.
inline constexpr int kMaxStatefulRoutes = AudioVisualizerData::kMaxRoutes;

// The dynamics state of one route, kept by the instance across renders and
// analysis loads. Only the jump rule resets it.
struct AudioRouteState {
    double springPosition = 0.0;
    double envelopeValue = 0.0;
    double springVelocity = 0.0;
    double autoLevelPeak = 0.0;
    double autoLevelFloor = 0.0;
    // Audio time of the previous evaluation with envelope or spring on; -1 before the first.
    double lastAudioTime = -1.0;
};

// The states one route's dynamics left at the audio times it evaluated
// recently, so that a frame's value follows from the frames before it on the
// time line and not from the order in which, or how often, a host renders.
//
// Whole frames (times on the frame grid of the audio) and samples (any other
// time: fields, motion blur) are kept apart. An evaluation continues,
// advanced by the time that passed, from the state left one frame before it
// when that time is kept, else from the state left at the latest kept time
// before it within two frames; a whole frame looks only at whole frames, a
// sample at both. With nothing kept within reach, a time evaluated before
// starts again from the state its previous evaluation started from; anything
// else is a first evaluation or a jump, which starts from the state the
// latest whole frame left (a sample: the latest evaluation of either kind).
// So samples never reach a whole frame: its value is, bit for bit, the one it
// has when the same renders are made without the samples.
//
// The store is made at the route's first evaluation with a dynamic on and
// holds the last ten seconds of whole frames at the frame rate (at most
// kMaxKeptRate) and as many samples; once made it does not allocate again
// unless a higher frame rate needs more room. In each kind the least recently
// evaluated time makes room, so that samples never push a whole frame out.
class AudioRouteHistory {
  public:
    // Where an evaluation starts: the state it continues from, the audio
    // time that passed since that state (seconds), the kept entry of the
    // evaluation's own time among those of its kind (-1 when there is none),
    // and whether it is a whole frame.
    struct Start {
        AudioRouteState state;
        double step = 0;
        int entry = -1;
        bool wholeFrame = false;
    };

    // Seconds of frames kept, times kept per frame (the whole frame and one
    // sample, say a field), and the highest frame rate the store is sized for.
    static constexpr double kKeptSeconds = 10.0;
    static constexpr int kSamplesPerFrame = 2;
    static constexpr double kMaxKeptRate = 120.0;

    // How close two audio times are to count as one, in frames: far below any
    // sub-frame sample a host takes, far above the rounding of a time.
    static constexpr double kSameTimeFrames = 1e-4;

    // Whether a time, counted in frames from the start of the audio, is a
    // whole frame. It is judged in frames, which a host's frame numbers give
    // exactly, and not from the audio time in seconds, which is rounded at
    // frame rates such as 30000/1001.
    static bool isWholeFrame(double frames);

    // Where an evaluation at audioTime starts, with frameStep the duration of
    // one frame (seconds). A step of one frame within rounding is frameStep itself.
    Start start(double audioTime, double frameStep, bool wholeFrame) const;
    // Keeps the state an evaluation that began at `from` left at audioTime.
    void keep(double audioTime, double frameStep, const Start& from, const AudioRouteState& left);

    // The state the latest whole frame left: where a whole frame's first
    // evaluation or jump starts.
    AudioRouteState& latestFrame() { return latestFrame_; }
    const AudioRouteState& latestFrame() const { return latestFrame_; }
    size_t keptCount() const { return frames_.size() + samples_.size(); }

  private:
    static constexpr uint32_t kNone = UINT32_MAX;

    struct Kept {
        double time;  // audio time, seconds
        double step;  // the time its evaluation advanced by
        AudioRouteState before;
        AudioRouteState left;
        // Neighbours in the order of evaluation, the least recent first (kNone at the ends).
        uint32_t older;
        uint32_t newer;
    };

    // The kept times within two frames before an evaluation's time.
    struct Near {
        const Kept* frameBefore = nullptr;   // one frame before
        const Kept* latestBefore = nullptr;  // the latest before
        int same = -1;                       // the entry of the time itself
    };

    // The kept times of one kind, in slots of no order, at most room_ of
    // them; byTime_ lists the slots by ascending time, and the evaluation
    // order runs from oldest_ to newest_. The functions on the road of every
    // evaluation are inline, defined where the history uses them.
    class Store {
      public:
        // Adds the kept times within two frames before audioTime to `near`,
        // and the entry of audioTime itself when `own` (the evaluation's kind).
        inline void look(double audioTime, double frameStep, bool own, Near& near) const;
        const Kept& at(int entry) const { return kept_[static_cast<size_t>(entry)]; }
        size_t size() const { return kept_.size(); }
        // Makes room for `room` times without allocating later.
        void reserve(size_t room);
        // A slot for a new time, audioTime, out of the evaluation order: a new
        // one while fewer than `room` times are kept, else the least recently
        // evaluated time's.
        uint32_t take(size_t room, double audioTime);
        // Keeps `left`, left by an evaluation that began at `from`, in a slot
        // out of the evaluation order, as the most recently evaluated time.
        inline void fill(uint32_t slot, const Start& from, const AudioRouteState& left);
        // Takes a slot out of the evaluation order.
        inline void unlink(uint32_t slot);

      private:
        size_t room_ = 0;
        std::vector<Kept> kept_;
        std::vector<uint32_t> byTime_;
        uint32_t oldest_ = kNone;
        uint32_t newest_ = kNone;
    };

    Store frames_;
    Store samples_;
    size_t reservedFrames_ = 0;  // frames the stores have room for
    AudioRouteState latestFrame_;
    AudioRouteState latestSample_;  // the state the latest sample left
    bool latestIsSample_ = false;   // the latest evaluation was a sample's
};

// One live key press of a tap track, as the overlay's key handler records it.
struct TapLiveMarker {
    double pressTime;  // timeline time (frames) of the last live press; -1e18 = none
    std::chrono::steady_clock::time_point pressedAt;  // when the key was pressed
};

// The pressTime of a marker without a press.
inline constexpr double kNoTapPress = -1e18;

// The keyframes of one tap track. The instance adapts the host's parameter;
// tests give a list.
class TapTrackKeys {
  public:
    virtual ~TapTrackKeys() = default;
    // The time of the latest keyframe at or before `time` (frames); false when
    // there is none (a track without keyframes has none).
    virtual bool latestKeyAtOrBefore(double time, double& keyTime) const = 0;
};

// The settings of one slot, as its parameters give them at the render time.
struct AudioRouteSettings {
    int32_t stem = 0;    // raw "audio_stem" option
    int32_t source = 0;  // "audio_source": 0 None, else channel + 1
    bool mute = false;
    int32_t target = 0;    // index into the definition's target list
    int32_t op = 0;        // 0 Add, 1 Multiply, 2 Replace; any other leaves the target
    double amplitude = 1;  // range high
    double offset = 0;     // range low
    double delay = 0;      // seconds added to the audio time
    double threshold = 0;
    double smoothing = 0;  // averaging window of analysis channels, seconds
    bool autoLevel = false;
    double autoLevelWindow = 4;
    bool envelope = false;
    bool spring = false;
    double attack = 0.01;
    double decay = 0.3;
    double stiffness = 850;
    double damping = 0.1;  // fraction of the velocity lost per 1/60 s
};

// The operators of "audio_operator".
enum AudioOperator : int32_t { kOperatorAdd = 0, kOperatorMultiply = 1, kOperatorReplace = 2 };

// What one evaluation reads, with the defaults used for a parameter that does
// not exist or cannot be read.
struct AudioModulationInputs {
    double renderTime = 0;     // frames
    double timelineStart = 0;  // first frame of the host's timeline
    int32_t timelineOffset = 0;
    bool muteAll = false;
    int32_t pulsesPerMeasure = 4;  // below 1 is taken as 1
    int32_t beatOffset = 0;
    double tapLatency = 0.25;  // seconds
    double frameRate = 30;     // frames per second; not above 0 is taken as 30
    bool showMonitor = false;
    bool showDimmedEffect = false;

    // The route selected in the monitor, and the "audio_stem" and
    // "audio_source" values of its slot (when it is one).
    int32_t selectedRoute = 0;
    int32_t selectedRouteStem = 0;
    int32_t selectedRouteSource = 0;

    // The definition's slot count and its target parameter names.
    int32_t slotCount = 0;
    std::vector<std::string> targets;
    // One entry per slot (slotCount of them); empty for a slot that is skipped
    // (source "None", or a setting that could not be read).
    std::vector<std::optional<AudioRouteSettings>> routes;

    // Tap tracks 1 to 4 (null: no such track) and their live markers (null: none).
    const TapTrackKeys* tapTracks[FrameworkKeys::kAudioTapTrackCount] = {};
    const TapLiveMarker* tapMarkers[FrameworkKeys::kAudioTapTrackCount] = {};
    std::chrono::steady_clock::time_point now{};  // the steady clock at the evaluation
};

// Pulse (11), Downbeat (12) and Beat 2 to Beat 8 (13 to 19) at `seconds`; 0
// for any other channel.
float synthesizeGlobalChannel(const AudioDataCache& analysis, int32_t channel, double seconds,
                              int32_t pulsesPerMeasure, int32_t beatOffset);

// A tap track's pulse at timeline time `time` (frames): it starts `latency`
// seconds before each keyframe and decays with PULSE_DECAY_SEC, or with
// TAP_LIVE_DECAY_SEC when the keyframe is the marker's press of less than
// TAP_LIVE_WINDOW_MS ago.
float synthesizeTapChannel(const TapTrackKeys* track, double time, double frameRate, double latency,
                           const TapLiveMarker* marker,
                           std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The monitor's short label of a stem: up to 5 upper-case characters, or for
// a name with the "KRVN_" prefix, "K_" and up to 3 of the rest; then a NUL.
// `buffer` holds at least maxLength + 1 bytes.
void makeStemLabel(const std::string& name, char* buffer, int maxLength = 5);

// The colour index (0 to 16) of a stem name.
int32_t stemNameToColorIndex(const std::string& name);

// The option a stem choice takes after its options became `newStems`: the
// option of the name that option `oldValue` of `oldStems` named (0 when that
// name is empty or not found); with no old names, oldValue when it is a valid
// new option, else 0.
int32_t remappedStemOption(const std::vector<std::string>& oldStems, int32_t oldValue,
                           const std::vector<std::string>& newStems);

// One evaluation over a loaded analysis: rewrites the values of the modulated
// targets in `values`, advances the routes' states and fills `record` from
// stemLevels to showDimmedEffect (every other field is left 0). A target
// absent from `values` is skipped. An analysis that is not loaded changes nothing.
void runAudioModulation(const AudioDataCache& analysis, const AudioModulationInputs& inputs,
                        std::map<std::string, ParameterValue>& values,
                        AudioRouteHistory (&routes)[kMaxStatefulRoutes], AudioVisualizerData& record);
