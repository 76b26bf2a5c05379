#pragma once

// The numbering of the audio channels that a modulation slot can read, and
// the audio monitor record that host code fills and the final-processing
// kernel draws from.
//
// Channels 0 to 10 are analysis channels: channel c is the c-th channel of the
// loaded analysis, in the order of that analysis's channel list. Channels 11
// to 23 are synthesized: the beat pulses 11 to 19 from the analysis's beat
// times, the tap pulses 20 to 23 from the four tap tracks. Option s of a
// slot's "audio_source" choice selects channel s - 1; option 0 ("None")
// selects none.

#include <cuda_runtime.h>  // __host__ __device__: the predicates are used by kernels too

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace AudioChannels {

inline constexpr int32_t GLOBAL_CHANNEL_START = 11;  // first synthesized channel (Pulse)
inline constexpr int32_t NUM_BEAT_CHANNELS = 9;      // Pulse, Downbeat, Beat 2 to Beat 8
inline constexpr int32_t NUM_TAP_CHANNELS = 4;       // Tap F1 to Tap F4
inline constexpr int32_t NUM_GLOBAL_CHANNELS = 13;   // synthesized channels 11 to 23
inline constexpr int32_t TAP_CHANNEL_START = 20;     // first tap channel
inline constexpr int32_t GLOBAL_CHANNEL_END = 24;    // one past the last channel

static_assert(GLOBAL_CHANNEL_START + NUM_BEAT_CHANNELS == TAP_CHANNEL_START);
static_assert(NUM_BEAT_CHANNELS + NUM_TAP_CHANNELS == NUM_GLOBAL_CHANNELS);
static_assert(GLOBAL_CHANNEL_START + NUM_GLOBAL_CHANNELS == GLOBAL_CHANNEL_END);

// The options of every slot's "audio_source" choice, in option order.
inline constexpr int NUM_SOURCE_OPTIONS = GLOBAL_CHANNEL_END + 1;
inline constexpr const char* AUDIO_SOURCE_LABELS[NUM_SOURCE_OPTIONS] = {
    "None",     "Onset Strength", "RMS Energy", "Beat Confidence",
    "Sub-bass", "Bass",           "Low-mid",    "Mid",
    "High-mid", "Highs",          "Brilliance", "Spectral Centroid",
    "Pulse",    "Downbeat",       "Beat 2",     "Beat 3",
    "Beat 4",   "Beat 5",         "Beat 6",     "Beat 7",
    "Beat 8",   "Tap F1",         "Tap F2",     "Tap F3",
    "Tap F4"};

// True for the synthesized channels 11 to 23.
__host__ __device__ constexpr bool isGlobalChannel(int32_t channel) {
    return channel >= GLOBAL_CHANNEL_START && channel < GLOBAL_CHANNEL_END;
}

// True for the tap channels 20 to 23.
__host__ __device__ constexpr bool isTapChannel(int32_t channel) {
    return channel >= TAP_CHANNEL_START && channel < GLOBAL_CHANNEL_END;
}

}  // namespace AudioChannels

// What the audio monitor shows for one render. The layout is part of the
// final-processing kernel's interface (the kernel receives the record by
// value and reads it by offset): 636 bytes, 4-byte alignment, no padding.
// Route r is modulation slot r + 1. Text fields are upper-case and end in a
// NUL inside their width once the modulation has filled them; readers must
// still bound every read by the width, since a record may hold anything.
//
// The effect instance holds one; the audio modulation and the render
// orchestration write it on the render thread.
struct AudioVisualizerData {
    static constexpr int kMaxStems = 16;
    static constexpr int kStemLabelBytes = 6;
    static constexpr int kChannels = AudioChannels::GLOBAL_CHANNEL_END;
    static constexpr int kSelectedStemLabelBytes = 8;
    static constexpr int kMaxRoutes = 16;

    float stemLevels[kMaxStems];                      // level of stem j ("rms_energy" at the audio time)
    int32_t stemCount;                                // stems shown, at most 16
    int32_t selectedStem;                             // stem of the selected route; 0 when not a valid stem
    int32_t stemColorIndex[kMaxStems];                // colour index of stem j, 0 to 16
    char stemLabels[kMaxStems][kStemLabelBytes];      // short label of stem j
    float channelValues[kChannels];                   // value of channel c for the selected stem
    int32_t channelCount;                             // always 24
    int32_t selectedSource;                           // channel of the selected route; -1 for none
    char selectedStemLabel[kSelectedStemLabelBytes];  // name of the selected stem
    float routeValues[kMaxRoutes];                    // value of route r before its output range is applied
    int32_t routeChannels[kMaxRoutes];                // channel of route r; -1 when not evaluated
    int32_t routeMuted[kMaxRoutes];  // flag: route r muted (its own mute or "audio_mute_all")
    int32_t routeStems[kMaxRoutes];  // raw "audio_stem" option of route r; -1 when not evaluated
    int32_t activeRouteCount;        // index of the last evaluated route + 1; 0 for none
    int32_t routeCount;              // modulation slots declared by the definition
    int32_t selectedRoute;           // route selected in the monitor
    int32_t showMonitor;             // flag: "audio_show_monitor"
    int32_t showDimmedEffect;        // flag: "audio_show_dimmed_effect"
    int32_t toolRunning;             // flag: the audio tool runs for this instance
    int32_t progressDone;            // last progress count reported by the tool
    int32_t progressTotal;           // last progress total reported by the tool
    int32_t extractingStems;         // flag: the running or last started job separates stems
};

static_assert(sizeof(AudioVisualizerData) == 636);
static_assert(alignof(AudioVisualizerData) == 4);
static_assert(offsetof(AudioVisualizerData, stemLevels) == 0);
static_assert(offsetof(AudioVisualizerData, stemCount) == 64);
static_assert(offsetof(AudioVisualizerData, selectedStem) == 68);
static_assert(offsetof(AudioVisualizerData, stemColorIndex) == 72);
static_assert(offsetof(AudioVisualizerData, stemLabels) == 136);
static_assert(offsetof(AudioVisualizerData, channelValues) == 232);
static_assert(offsetof(AudioVisualizerData, channelCount) == 328);
static_assert(offsetof(AudioVisualizerData, selectedSource) == 332);
static_assert(offsetof(AudioVisualizerData, selectedStemLabel) == 336);
static_assert(offsetof(AudioVisualizerData, routeValues) == 344);
static_assert(offsetof(AudioVisualizerData, routeChannels) == 408);
static_assert(offsetof(AudioVisualizerData, routeMuted) == 472);
static_assert(offsetof(AudioVisualizerData, routeStems) == 536);
static_assert(offsetof(AudioVisualizerData, activeRouteCount) == 600);
static_assert(offsetof(AudioVisualizerData, routeCount) == 604);
static_assert(offsetof(AudioVisualizerData, selectedRoute) == 608);
static_assert(offsetof(AudioVisualizerData, showMonitor) == 612);
static_assert(offsetof(AudioVisualizerData, showDimmedEffect) == 616);
static_assert(offsetof(AudioVisualizerData, toolRunning) == 620);
static_assert(offsetof(AudioVisualizerData, progressDone) == 624);
static_assert(offsetof(AudioVisualizerData, progressTotal) == 628);
static_assert(offsetof(AudioVisualizerData, extractingStems) == 632);
static_assert(std::is_standard_layout_v<AudioVisualizerData> &&
              std::is_trivially_copyable_v<AudioVisualizerData>);
