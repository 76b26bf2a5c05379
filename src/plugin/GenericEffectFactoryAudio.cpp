// The audio-reactive parameter set: the monitor switches, the analysis
// controls, the four tap tracks and one routing slot per audio route of the
// definition; or, when the audio tool is not installed, only a status line
// and a download button.

#include <algorithm>
#include <string>

#include "audio/AudioToolManager.h"
#include "common/AudioVisualizerData.h"
#include "common/FrameworkKeys.h"
#include "common/Logger.h"
#include "plugin/FrameworkParams.h"
#include "plugin/GenericEffectFactory.h"

namespace FK = FrameworkKeys;

namespace {

// Default value of the status field in the reduced layout, where it is the only explanation the
// user sees for the absent controls.
constexpr const char* kToolMissingStatus = "Korvane Audio required (free) — restart Resolve after installing";

// Defines the audio parameters of one describe-in-context: each under its
// parent group and, when there is a page, on that page too.
class AudioParamBuilder {
  public:
    // Keeps a reference to the descriptor and a plain pointer to the page, owning neither, so a
    // builder must not outlive the describe call that made it.
    AudioParamBuilder(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor* page)
        : desc(desc), page(page) {}

    // Returns the new group so that the caller can pass it as the parent of further controls.
    // Groups start closed; a caller that wants one open has to reopen it afterwards. A null parent
    // puts the group at the top level.
    OFX::GroupParamDescriptor* group(const std::string& key, const std::string& label, const char* hint,
                                     const OFX::GroupParamDescriptor* parent) {
        // The member function pointer selects which kind of parameter is defined, and the type of
        // the result follows from it. The other methods of this class use the same pattern.
        auto* param = place(
            defineFrameworkParam(desc, &OFX::ParamSetDescriptor::defineGroupParam, key, label, hint), parent);
        if (param) param->setOpen(false);
        return param;
    }

    void boolean(const std::string& key, const char* label, const char* hint,
                 const OFX::GroupParamDescriptor* parent) {
        auto* param =
            place(defineFrameworkParam(desc, &OFX::ParamSetDescriptor::defineBooleanParam, key, label, hint),
                  parent);
        // Every switch made here starts off; there is no argument for another default.
        if (param) param->setDefault(false);
    }

    // min and max bound the value itself, displayMin and displayMax only the slider. Passing false
    // for animated makes no call at all, so it leaves the descriptor's own setting in place
    // instead of turning animation off.
    void integer(const std::string& key, const char* label, const char* hint, int value, int min, int max,
                 int displayMin, int displayMax, bool animated, const OFX::GroupParamDescriptor* parent) {
        auto* param = place(
            defineFrameworkParam(desc, &OFX::ParamSetDescriptor::defineIntParam, key, label, hint), parent);
        if (!param) return;
        param->setDefault(value);
        param->setRange(min, max);
        param->setDisplayRange(displayMin, displayMax);
        if (animated) param->setAnimates(true);
    }

    // Filled by position, so the order of the fields is part of every call. {1.0, -10, 10, -2, 2,
    // 0.01} means default 1, limits -10 to 10, slider -2 to 2 and steps of 0.01.
    struct DoubleSpec {
        double value, min, max, displayMin, displayMax, increment;
    };

    void real(const std::string& key, const std::string& label, const char* hint, const DoubleSpec& spec,
              bool animated, const OFX::GroupParamDescriptor* parent) {
        auto* param =
            place(defineFrameworkParam(desc, &OFX::ParamSetDescriptor::defineDoubleParam, key, label, hint),
                  parent);
        if (!param) return;
        param->setDefault(spec.value);
        param->setRange(spec.min, spec.max);
        param->setDisplayRange(spec.displayMin, spec.displayMax);
        param->setIncrement(spec.increment);
        if (animated) param->setAnimates(true);
    }

    // The menu comes back empty. The caller appends the options and sets the default, after
    // checking the pointer for null.
    OFX::ChoiceParamDescriptor* choice(const std::string& key, const char* label, const char* hint,
                                       const OFX::GroupParamDescriptor* parent) {
        return place(
            defineFrameworkParam(desc, &OFX::ParamSetDescriptor::defineChoiceParam, key, label, hint),
            parent);
    }

    void string(const std::string& key, const char* label, const char* hint, OFX::StringTypeEnum type,
                const char* value, const OFX::GroupParamDescriptor* parent) {
        auto* param =
            place(defineFrameworkParam(desc, &OFX::ParamSetDescriptor::defineStringParam, key, label, hint),
                  parent);
        if (!param) return;
        param->setStringType(type);
        // Only file path fields are marked as naming an existing file; the flag has no meaning for
        // plain text.
        if (type == OFX::eStringTypeFilePath) param->setFilePathExists(true);
        param->setDefault(value);
    }

    void button(const std::string& key, const char* label, const char* hint,
                const OFX::GroupParamDescriptor* parent) {
        place(defineFrameworkParam(desc, &OFX::ParamSetDescriptor::definePushButtonParam, key, label, hint),
              parent);
    }

  private:
    // Returns its argument unchanged, so definition and placement fit in one expression. The
    // parent is null for the top group and the page is null in the legacy layout, so both helpers
    // have to accept null.
    template <class T>
    T* place(T* param, const OFX::GroupParamDescriptor* parent) {
        setParentIfBoth(param, parent);
        addToPageIfBoth(page, param);
        return param;
    }

    OFX::ImageEffectDescriptor& desc;
    OFX::PageParamDescriptor* page;
};

// Controls join their group and page in the order of these calls, so moving a call moves the
// control. The general switches sit directly under the top group, and the rest in two closed
// subgroups.
void createAnalysisControls(AudioParamBuilder& make, const OFX::GroupParamDescriptor* top) {
    make.boolean(FK::kAudioShowMonitor, "Show Audio Monitor", "Show audio channel + routing visualizer.",
                 top);
    make.boolean(
        FK::kAudioShowDimmedEffect, "Show Dimmed Effect",
        "Render the effect dimmed behind the visualizer. Off for heavy effects to keep playback realtime.",
        top);
    make.boolean(FK::kAudioMuteAll, "Mute All", "Mute all routes (visualizer still updates).", top);
    // The slider stops at 100000 frames, but larger values up to 999999 can be typed in.
    make.integer(FK::kAudioTimelineOffset, "Timeline Offset", "Clip start frame relative to 01:00:00:00.", 0,
                 0, 999999, 0, 100000, false, top);

    const OFX::GroupParamDescriptor* analysis = make.group(FK::kAudioAnalysisGroup, "Analysis", nullptr, top);
    make.string(FK::kAudioFile, "Audio File", "Audio file path.", OFX::eStringTypeFilePath, "", analysis);
    make.button(FK::kBrowseAudioFile, "Browse...", "Browse for audio file.", analysis);
    make.integer(FK::kAudioPulsesPerMeasure, "Pulses per Measure", "Beats per bar (meter). Animatable.", 4, 1,
                 12, 2, 8, true, analysis);
    // The limit of 11 either way is one less than the 12-beat maximum above, so even the longest
    // bar can be rotated to any of its beats.
    make.integer(FK::kAudioBeatOffset, "Beat Offset", "Rotate downbeat by N beats. Animatable.", 0, -11, 11,
                 -3, 3, true, analysis);
    // A choice is stored as an option index, so reordering these options would change what saved
    // projects select. Index 0, the 6-stem model, is the default.
    if (OFX::ChoiceParamDescriptor* model =
            make.choice(FK::kStemModel, "Stem Model", "AI stem separation model.", analysis)) {
        model->appendOption("6-stem (htdemucs_6s)");
        model->appendOption("4-stem fine-tuned (htdemucs_ft)");
        model->setDefault(0);
    }
    make.button(FK::kExtractStems, "Extract Stems", "Run stem separation.", analysis);
    make.button(FK::kAnalyzeAudio, "Analyze", "Analyze audio (incremental).", analysis);
    // Starts empty here, whereas the reduced layout gives the same key a fixed message.
    make.string(FK::kAudioStatus, "Status", "Analysis status.", OFX::eStringTypeSingleLine, "", analysis);

    const OFX::GroupParamDescriptor* events = make.group(FK::kAudioEventsGroup, "Tap Tracks", nullptr, top);
    // Track numbers start at 1 and appear in both key and label, so track 1 has a key ending in
    // "1" and the label "Tap F1". A step of 1 over the range 0 to 1 makes each track an on/off
    // value, animated so that taps can be held as keyframes.
    for (int track = 1; track <= FK::kAudioTapTrackCount; ++track)
        make.real(FK::kAudioTapTrackPrefix + std::to_string(track), "Tap F" + std::to_string(track),
                  "Tap F-key during playback (or keyframe the diamond).", {0.0, 0.0, 1.0, 0.0, 1.0, 1.0},
                  true, events);
    // Negative latency down to -1 second can be typed, though the slider only covers 0 to 0.5.
    make.real(FK::kAudioTapLatency, "Tap Latency", "Click-diamond input: ~0.25s. F-key input: 0.",
              {0.0, -1.0, 1.0, 0.0, 0.5, 0.01}, false, events);
}

// The 22 entries of routing slot (1-based) under the top group.
void createRoutingSlot(AudioParamBuilder& make, const OFX::GroupParamDescriptor* top, int slot,
                       const std::vector<XMLEffectDefinition::AudioReactiveTargetDef>& targets) {
    // The suffix keeps keys unique between slots: in slot 2 every key ends in "_2". Code that
    // looks these parameters up has to build the same suffix.
    const std::string n = "_" + std::to_string(slot);
    const OFX::GroupParamDescriptor* slotGroup =
        make.group(FK::kAudioSlotGroup + n, "Route " + std::to_string(slot), nullptr, top);
    make.boolean(FK::kAudioMute + n, "Mute", "Mute route (still visualized).", slotGroup);

    const OFX::GroupParamDescriptor* assign =
        make.group(FK::kAudioAssignGroup + n, "Assignment", nullptr, slotGroup);
    if (OFX::ChoiceParamDescriptor* stem = make.choice(FK::kAudioStem + n, "Stem", "Stem source.", assign)) {
        stem->appendOption(FK::kStemPlaceholderMix);
        // Starts at 1 because option 0 is the mix. Option k carries number k, so a placeholder
        // count of 5 would give the mix followed by 1 to 4.
        for (int k = 1; k < FK::kStemPlaceholderCount; ++k)
            stem->appendOption(FK::kStemPlaceholderPrefix + std::to_string(k));
        stem->setDefault(0);
    }
    if (OFX::ChoiceParamDescriptor* source =
            make.choice(FK::kAudioSource + n, "Source", "Analysis channel.", assign)) {
        // The option index is the position in AUDIO_SOURCE_LABELS, so the order of that table
        // decides what a stored selection means.
        for (const char* label : AudioChannels::AUDIO_SOURCE_LABELS) source->appendOption(label);
        source->setDefault(0);
    }
    if (OFX::ChoiceParamDescriptor* target =
            make.choice(FK::kAudioTarget + n, "Target", "Target parameter.", assign)) {
        // Option i is targets[i], so a stored selection depends on the order of targets in the
        // definition.
        for (const auto& t : targets) target->appendOption(t.name);
        // Slot j drives target j - 1, the last target beyond the target count,
        // and option 0 when the definition names no target at all.
        const int last = static_cast<int>(targets.size()) - 1;
        // With three targets, last is 2: slot 2 gets min(1, 2) = 1 and slot 5 gets min(4, 2) = 2.
        // With none, last is -1 and the outer max lifts the result to 0. This relies on the size
        // being cast to int before 1 is subtracted.
        target->setDefault(std::max(0, std::min(slot - 1, last)));
    }
    if (OFX::ChoiceParamDescriptor* op =
            make.choice(FK::kAudioOperator + n, "Operator", "Add / Multiply / Replace.", assign)) {
        op->appendOption("Add");
        op->appendOption("Multiply");
        op->appendOption("Replace");
        op->setDefault(0);
    }

    // The pointer is not const because this group is reopened below; group() leaves it closed, as
    // it does the Assignment and Dynamics groups.
    OFX::GroupParamDescriptor* params =
        make.group(FK::kAudioParamsGroup + n, "Parameters", nullptr, slotGroup);
    if (params) params->setOpen(true);
    // Key and label differ here: the amplitude key is shown as "Range High" and the offset key
    // below as "Range Low". The defaults 1 and 0 give an output from 0 to 1, and the limits allow
    // the low end to lie above the high end.
    make.real(FK::kAudioAmplitude + n, "Range High", "Output value at audio peak.",
              {1.0, -10, 10, -2, 2, 0.01}, false, params);
    make.real(FK::kAudioOffset + n, "Range Low", "Output value at audio zero.", {0.0, -10, 10, -1, 1, 0.01},
              false, params);
    make.real(FK::kAudioDelay + n, "Delay", "Time offset in seconds.", {0.0, -5, 5, -0.5, 0.5, 0.001}, false,
              params);
    // The limit stays below 1, so a full-scale value of 1 passes even at the highest threshold.
    make.real(FK::kAudioThreshold + n, "Threshold", "Zero values below this.", {0.0, 0, 0.99, 0, 0.5, 0.01},
              false, params);
    make.real(FK::kAudioSmoothing + n, "Smoothing", "Smoothing window (seconds).", {0.0, 0, 5, 0, 0.5, 0.01},
              false, params);
    make.boolean(FK::kAudioAutolevel + n, "Auto Level", "Normalize to tracked peak.", params);
    // The minimum of 0.1 keeps the decay time above zero. The control exists whether or not Auto
    // Level is on.
    make.real(FK::kAudioAutolevelWindow + n, "Level Window", "Peak decay time (seconds).",
              {4.0, 0.1, 30, 0.5, 10, 0.1}, false, params);

    const OFX::GroupParamDescriptor* dynamics =
        make.group(FK::kAudioDynamicsGroup + n, "Dynamics", nullptr, slotGroup);
    make.boolean(FK::kAudioEnvelope + n, "Envelope", "Attack/Decay envelope follower.", dynamics);
    // Attack and decay share a minimum of 0.001 seconds, so neither time can be zero. The defaults
    // rise quickly, in 0.01 seconds, and fall slowly, in 0.3.
    make.real(FK::kAudioAttack + n, "Attack", "Rise time (seconds).", {0.01, 0.001, 5, 0.001, 0.5, 0.001},
              false, dynamics);
    make.real(FK::kAudioDecay + n, "Decay", "Fall time (seconds).", {0.3, 0.001, 5, 0.01, 1, 0.001}, false,
              dynamics);
    make.boolean(FK::kAudioSpringEnable + n, "Spring", "Spring dynamics (bounce).", dynamics);
    make.real(FK::kAudioSpring + n, "Spring Strength", "Spring stiffness.", {850, 1, 2000, 10, 1500, 1},
              false, dynamics);
    // The slider covers only 0.05 to 0.3, so the two ends named in the hint, 0 and 1, have to be
    // typed.
    make.real(FK::kAudioDamping + n, "Spring Damping", "Spring damping (0 = none, 1 = critical).",
              {0.1, 0, 1, 0.05, 0.3, 0.01}, false, dynamics);
}

}  // namespace

// Builds one of two layouts: the full set, or a status line with a download button when the tool
// is absent. The page map is not used; controls go to the single page passed in, if there is one.
void GenericEffectFactory::createAudioReactiveParams(OFX::ImageEffectDescriptor& desc,
                                                     const XMLEffectDefinition& def, PageMap& /*pages*/,
                                                     OFX::PageParamDescriptor* page) {
    const XMLEffectDefinition::AudioReactiveDef& audio = def.getAudioReactive();
    // A definition without slots gets no audio group at all, and the tool is not looked for.
    if (audio.slots < 1) return;
    Logger* log = Logger::getInstance();
    log->logMessage(LOG_INFO, "Creating audio reactive parameters: %d slots, %zu targets", audio.slots,
                    audio.targets.size());
    // Read once per call, and the layout is fixed by the answer: installing the tool later changes
    // nothing until the effect is described again.
    const bool installed = AudioToolManager::isInstalled();
    log->logMessage(LOG_INFO, "Korvane Audio tool: %s", installed ? "installed" : "not installed");

    AudioParamBuilder make(desc, page);
    const OFX::GroupParamDescriptor* top =
        make.group(FK::kAudioReactiveGroup, "Audio Reactivity", "Audio reactive routing.", nullptr);

    if (!installed) {
        // The full layout defines this same key in its Analysis group. The return below keeps the
        // two apart, so the key is defined once per call.
        make.string(FK::kAudioStatus, "Status", nullptr, OFX::eStringTypeSingleLine, kToolMissingStatus, top);
        make.button(FK::kDownloadAudioTool, "Download Korvane Audio", "Download Korvane Audio tool.", top);
        log->logMessage(LOG_INFO, "Audio reactive: minimal UI (tool not installed)");
        return;
    }

    createAnalysisControls(make, top);
    // Slots count from 1 to match the key suffixes and the default target choice. Three slots give
    // suffixes "_1" to "_3" and 66 entries.
    for (int slot = 1; slot <= audio.slots; ++slot) {
        createRoutingSlot(make, top, slot, audio.targets);
        log->logMessage(LOG_INFO, "  Created audio routing slot %d", slot);
    }
    log->logMessage(LOG_INFO, "✓ Audio reactive parameters created");
}
