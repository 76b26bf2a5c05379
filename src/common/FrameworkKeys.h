#pragma once

// Keys of the framework's own parameters, clips and texture-map entries.
// Describe, the instance, presets, overlays and audio all read parameters by
// these names: spell each one here once, so a typo is a compile error.
namespace FrameworkKeys {

// Clips and the transition context
inline constexpr const char* kSourceClip = "Source";
inline constexpr const char* kOutputClip = "Output";
inline constexpr const char* kMaskClip = "mask";
inline constexpr const char* kSourceFromClip = "SourceFrom";
inline constexpr const char* kSourceToClip = "SourceTo";
inline constexpr const char* kTransition = "Transition";
// The key under which an instance keeps its output clip.
inline constexpr const char* kOutputKey = "output";

// Texture-map keys of the render
inline constexpr const char* kEffectOutput = "effectOutput";
inline constexpr const char* kPipelineOutputPrefix = "pipelineOutput_";
inline constexpr const char* kAccumulationPrefix = "accum_";

// Presets and help
inline constexpr const char* kPresetsHelpGroup = "presetsHelp";
inline constexpr const char* kFactoryPresetsGroup = "factoryPresets";
inline constexpr const char* kMyPresetsGroup = "myPresets";
inline constexpr const char* kFactoryPresetList = "factory_preset_list";
inline constexpr const char* kPresetList = "preset_list";
inline constexpr const char* kDeletePreset = "delete_preset";
inline constexpr const char* kPresetName = "preset_name";
inline constexpr const char* kSavePreset = "save_preset";
inline constexpr const char* kLoadPreset = "load_preset";
inline constexpr const char* kPresetFile = "preset_file";
inline constexpr const char* kRefreshPresets = "refresh_presets";
inline constexpr const char* kTutorialsButton = "tutorialsButton";
inline constexpr const char* kGetHelp = "getHelp";

// Render cache
inline constexpr const char* kFlushCache = "flush_cache";
inline constexpr const char* kFlushCacheCounter = "_flush_cache_counter";

// Resolve's aux routing
inline constexpr const char* kAuxRoutingGroup = "_grp_aux_routing";
inline constexpr const char* kAuxInput2Feeds = "_aux_input2_feeds";

// Blend and overlays
inline constexpr const char* kGlobalBlendGroup = "Global Blend";
inline constexpr const char* kBlendHelpGroup = "blendHelpGroup";
inline constexpr const char* kBlend = "Blend";
inline constexpr const char* kShowOverlays = "show_overlays";

// Pages of the paged layout
inline constexpr const char* kAudioPage = "Audio";
inline constexpr const char* kSettingsPage = "Settings";
inline constexpr const char* kMainPage = "Main";

// Prefixes of generated groups
inline constexpr const char* kDefinitionGroupPrefix = "_grp_";
inline constexpr const char* kPaddingGroupPrefix = "_pad_";

// Audio controls (per-slot keys append "_" and the slot number from 1)
inline constexpr const char* kAudioFile = "audio_file";
inline constexpr const char* kAudioStatus = "audio_status";
inline constexpr const char* kBrowseAudioFile = "browse_audio_file";
inline constexpr const char* kAnalyzeAudio = "analyze_audio";
inline constexpr const char* kExtractStems = "extract_stems";
inline constexpr const char* kStemModel = "stem_model";
inline constexpr const char* kDownloadAudioTool = "download_audio_tool";
inline constexpr const char* kAudioStem = "audio_stem";
inline constexpr const char* kAudioSource = "audio_source";
inline constexpr const char* kAudioTarget = "audio_target";
inline constexpr const char* kAudioTapTrackPrefix = "audio_tap_track_";  // then 1 to kAudioTapTrackCount
inline constexpr int kAudioTapTrackCount = 4;
inline constexpr const char* kAudioTimelineOffset = "audio_timeline_offset";
inline constexpr const char* kAudioShowMonitor = "audio_show_monitor";
inline constexpr const char* kAudioMuteAll = "audio_mute_all";
inline constexpr const char* kAudioOperator = "audio_operator";
inline constexpr const char* kAudioAmplitude = "audio_amplitude";
inline constexpr const char* kAudioOffset = "audio_offset";
inline constexpr const char* kAudioDelay = "audio_delay";
inline constexpr const char* kAudioThreshold = "audio_threshold";
inline constexpr const char* kAudioSmoothing = "audio_smoothing";
inline constexpr const char* kAudioMute = "audio_mute";
inline constexpr const char* kAudioAutolevel = "audio_autolevel";
inline constexpr const char* kAudioAutolevelWindow = "audio_autolevel_window";
inline constexpr const char* kAudioEnvelope = "audio_envelope";
inline constexpr const char* kAudioAttack = "audio_attack";
inline constexpr const char* kAudioDecay = "audio_decay";
inline constexpr const char* kAudioSpringEnable = "audio_spring_enable";
inline constexpr const char* kAudioSpring = "audio_spring";
inline constexpr const char* kAudioDamping = "audio_damping";
inline constexpr const char* kAudioShowDimmedEffect = "audio_show_dimmed_effect";
inline constexpr const char* kAudioPulsesPerMeasure = "audio_pulses_per_measure";
inline constexpr const char* kAudioBeatOffset = "audio_beat_offset";
inline constexpr const char* kAudioTapLatency = "audio_tap_latency";
// Groups of the audio controls; the four slot groups take the slot suffix too.
inline constexpr const char* kAudioReactiveGroup = "_grp_audio_reactive";
inline constexpr const char* kAudioAnalysisGroup = "_grp_audio_analysis";
inline constexpr const char* kAudioEventsGroup = "_grp_audio_events";
inline constexpr const char* kAudioSlotGroup = "_grp_audio_slot";
inline constexpr const char* kAudioAssignGroup = "_grp_audio_assign";
inline constexpr const char* kAudioParamsGroup = "_grp_audio_params";
inline constexpr const char* kAudioDynamicsGroup = "_grp_audio_dynamics";
// The options of a slot's stem choice while no analysis is loaded: "Mix",
// then this prefix and 1 to kStemPlaceholderCount - 1.
inline constexpr const char* kStemPlaceholderMix = "Mix";
inline constexpr const char* kStemPlaceholderPrefix = "Stem ";
inline constexpr int kStemPlaceholderCount = 16;

}  // namespace FrameworkKeys

// Texts of the two preset menus, shared by describe time and the instance's rebuild.
namespace FrameworkKeys {
// Header of a menu with presets; arguments: the count, then "s" unless the count is 1.
inline constexpr const char* kPresetMenuHeaderFormat = "Select from %zu preset%s";
inline constexpr const char* kNoUserPresets = "(no presets found)";
inline constexpr const char* kLoadDefaultsOption = ">> Load Defaults <<";
// The first option that names a preset: the user menu starts with its header
// and kLoadDefaultsOption, the factory menu with its header.
inline constexpr int kFirstUserPresetOption = 2;
inline constexpr int kFirstFactoryPresetOption = 1;
// The empty factory menu's only option when filled at describe time.
inline constexpr const char* kNoFactoryPresetsAtDescribe = "(no factory presets)";
// The empty factory menu's only option when an instance rebuilds it.
inline constexpr const char* kNoFactoryPresetsRebuilt = "(no presets)";
// A folder entry is a preset when its name ends in this (case-sensitive).
inline constexpr const char* kPresetFileExtension = ".xml";
}  // namespace FrameworkKeys
