#pragma once

#include <cuda_runtime.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/AudioProcessor.h"
#include "common/AudioVisualizerData.h"
#include "common/FrameworkKeys.h"
#include "common/HostCapabilities.h"
#include "cuda/DeviceObjects.h"
#include "cuda/KernelParams.h"
#include "definition/ParameterValue.h"
#include "definition/XMLEffectDefinition.h"
#include "effect/RenderBufferManager.h"
#include "ofxsImageEffect.h"

class AudioDataCache;
class AudioToolManager;

// One instance of the effect: created by the factory for each use of the
// effect in the host and destroyed when the effect is removed. It owns its own
// parsed copy of the effect definition, its host profile, the clips and host
// parameters it fetched (borrowed from the support library, never freed) and
// all per-instance state of rendering, presets, audio and overlays.
//
// Threads: the host calls render, identity, clip preferences and parameter
// changes on its own threads, possibly at the same time (instance-safe
// rendering). Locks, each taken alone (never two of them at once, except
// sharedStateMutex inside audioLaunchMutex):
//  - paramMutex guards params and clips;
//  - textureMutex guards textureCache and the three default textures;
//  - poolMutex guards bufferPool;
//  - tapMutex guards tapLiveMarkers;
//  - visualizerMutex guards visualizerData. A leaf lock like
//    sharedStateMutex: held only to copy the record in or out.
//  - renderMutex is held for a whole render (one render at a time);
//  - audioLaunchMutex guards audioTool (see there);
//  - sharedStateMutex guards what renders and parameter changes share outside
//    the locks above: the analysis cache pointer, the loaded audio path, the
//    audio choice and status line, the stem names, the pending analysis
//    paths, the preset name lists and the preset in use. It is a leaf
//    lock: held only to copy or swap those values, never across a host call
//    or another lock, so a host that re-enters the instance from a
//    parameter write cannot deadlock on it.
// Flags that several threads read and write are atomics.
class GenericEffect : public OFX::ImageEffect {
  public:
    // One input or default texture. Filled and freed by the texture code;
    // move-only, since it owns its objects. The texture is declared after the
    // array it reads, so it is released first.
    struct TextureCache {
        CudaArray array;                      // null for a zero-copy view
        TextureObject texObj;                 // empty = none
        const float* sourcePixels = nullptr;  // the pixels the texture was made from (borrowed)
        int32_t width = 0;
        int32_t height = 0;
        std::string platform;  // "cuda"
        bool linear = false;   // a zero-copy pitch-linear view that owns no array
    };

    // One loaded resource texture; move-only. The array is declared before
    // the texture over it, so that the texture is released first.
    struct BundledResourceCache {
        CudaArray array;
        TextureObject texObj;
        int32_t width = 0;
        int32_t height = 0;
        int32_t channels = 0;
        std::string name;         // the resource's name in the definition
        int32_t samplerMode = 0;  // 1 nearest, 0 linear
        int32_t wrapMode = 0;     // 0 clamp, 1 repeat, 2 mirror
    };

    // One entry of the buffer-manager pool; owns its manager. Move-only.
    struct PoolEntry {
        std::unique_ptr<RenderBufferManager> manager;
        // poolClock at the last hand-out; the smallest is evicted. 64-bit, so
        // that the clock of a long-lived instance never wraps.
        int64_t lastUsed = 0;
    };

    // One live key press of an audio tap track (the modulation's record).
    // The instance's constructor sets both fields; written by the overlay's
    // key handler and read at render time, both under tapMutex.
    using TapLiveMarker = ::TapLiveMarker;

    // What the accumulation gate hands to the processor for one process run.
    struct AccumulationGate {
        bool valid = false;  // the kernels may read the accumulation buffers
        double lastAccumulatedTime = -1.0;
        bool strobeState = true;  // some accumulation buffer copies this frame
    };

    // The production instance: parses the embedded definition.
    GenericEffect(OfxImageEffectHandle handle, const std::string& xmlPath);
    // The same from another definition text (tests instantiate other effects).
    // Throws std::runtime_error "Failed to parse embedded XML" when the text
    // does not parse; no instance is made then.
    GenericEffect(OfxImageEffectHandle handle, const std::string& xmlPath, const char* definitionText);
    ~GenericEffect() override;

    void render(const OFX::RenderArguments& args) override;
    bool isIdentity(const OFX::IsIdentityArguments& args, OFX::Clip*& identityClip,
                    double& identityTime) override;
    void getClipPreferences(OFX::ClipPreferencesSetter& clipPreferences) override;
    // The instance-changed action, once per changed parameter, on the thread
    // that reports the change: routes the framework's own controls (help
    // buttons, preset menus and buttons, audio controls, the cache flush) and
    // hands every other key to the base class. Lets no exception out.
    void changedParam(const OFX::InstanceChangedArgs& args, const std::string& paramName) override;
    // Tells the user that an action they took failed: posts the text as an
    // error message through the host's message suite (a dialog in a GUI
    // host, standard error in the command-line renderer). The log line of
    // the failure is the caller's. Call it on the thread of a user action
    // (the instance-changed action), never from a render. Throws nothing; a
    // host without the message suite, or one that refuses the message, is
    // told nothing more.
    void postUserError(const std::string& text) noexcept;

    // Fetches every parameter the instance reads by key into params (an
    // existing entry is overwritten). Holds paramMutex for the whole fetch.
    void fetchParametersLazily();

    // The value of a fetched parameter at a time, by its definition type;
    // DOUBLE 0.0 when it was not fetched or has a type without a reader.
    // Throws std::out_of_range for a fetched key the definition lacks.
    ParameterValue getParameterValue(const std::string& paramName, double time);
    bool evaluateIdentityCondition(const XMLEffectDefinition::IdentityConditionDef& condition, double time);
    // An execution count read from an Int or Double parameter: at least 1
    // (also for a missing key, another kind, NaN or a value below 1); a
    // Double is truncated toward zero and saturates at the int range.
    int getIntParameter(const std::string& paramName, double time);
    // The host's "Transition" parameter at a time; 0.0 outside the transition context.
    double getTransitionProgress(double time) const;
    bool isTransition() const { return definition.isTransition(); }

    // The bundle name of a definition path: its file name without a final ".xml".
    static std::string deriveBundleName(const std::string& xmlPath);

    // Preset handling. Every operation runs on a host thread (the render
    // thread for ensureDynamicDropdownsPopulated, the parameter-change thread
    // for the rest), logs its failures and throws nothing for a missing
    // parameter, folder or file. paramMutex is held only to look handles up in
    // params, never across a host call, so a host that reports a value this
    // code sets at once (re-entrantly, on the same thread) finds no lock held.
    using ValueMap = std::map<std::string, ParameterValue>;
    // The current values a preset stores: the definition's parameters by
    // their type, then the other fetched String, Int, Double and Choice
    // parameters; never the preset controls, push buttons, "Blend",
    // "show_overlays", the audio file or its status.
    ValueMap collectAllParameterValues();
    // Sets every value of the map whose key a preset may carry (the keys
    // that collectAllParameterValues skips are skipped here too).
    void applyParameterValues(const ValueMap& values);
    bool handlePresetSave();
    // Load and delete act on the preset whose name the chosen option of a
    // preset menu shows, looked up in that menu's folder at the time of the
    // action, whatever the option's position (a host may keep options older
    // than the folder). When the folder no longer holds it, nothing is
    // loaded or removed and the user is told. A user load without a preset
    // chosen in the menu loads the name typed into "preset_name".
    bool handlePresetLoad();
    bool handleFactoryPresetLoad();
    void loadDefaultValues();
    bool handlePresetDelete();
    void populatePresetNameVectors();
    // Rebuild one preset menu from its folder and put it on option 0, the
    // value written whether or not the host takes the new options.
    void refreshPresetList();
    void refreshFactoryPresetList();
    // Run before every render and after a save: reads the preset names once
    // and rebuilds a preset menu whose option count the host lost, keeping
    // the preset it shows.
    void ensureDynamicDropdownsPopulated();
    std::string getBundleResourcesPath() const;

    // The buffer-manager pool, one manager per host output buffer (all under
    // poolMutex; render thread). The manager for a host output pixel pointer,
    // made (without a pair) on a miss, which first evicts the least recently
    // used manager when the pool is full; never null. The pool keeps owning it.
    RenderBufferManager* getOrCreateBufferMgr(void* dstImgBuffer, int width, int height);
    // The pool's capacity for a frame of width x height, 2 to 4, from the
    // pipeline buffers the instance holds now; the first call in the process
    // logs it.
    size_t calculateMaxPoolSize(int width, int height);
    // Capacity for a frame of width x height and that many pipeline buffers:
    // a 256 MiB budget over one frame for the ping-pong pair plus one per
    // pipeline buffer, clamped to 2 to 4.
    static size_t poolCapacity(int width, int height, size_t pipelineBufferCount);
    // Frees every pooled manager but `keep` (which may be null or not pooled).
    void flushBufferPoolExcept(RenderBufferManager* keep);
    size_t bufferPoolSize();

    // Input textures, by input name. Every texture reads float4 elements with
    // normalised coordinates, clamped, filtered linearly. Pixel pointers are
    // the host's (device, host or managed memory), row bytes as the host
    // gives them; none is kept beyond the texture made from it.
    //
    // hostStream is the host's CUDA stream of the render (null: the legacy
    // default stream), which may still be writing the image: a copy into an
    // array follows its work.
    //
    // Binds one input image for a render: remakes the cached texture when
    // there is none or when device memory arrives at an array copy, refreshes
    // it when pointer and size are unchanged, remakes it otherwise. Returns
    // the texture object for the render's texture map, 0 when the input gets
    // none. Takes textureMutex only to read the entry.
    cudaTextureObject_t bindInputTexture(const std::string& inputName, float* pixels, int rowBytes, int width,
                                         int height, cudaStream_t hostStream = nullptr);
    // Makes or remakes the cached texture of one input: a zero-copy view over
    // device memory (unless the host profile asks for the CUDA fallback), or
    // a copy in a CUDA array. Under textureMutex; false on failure.
    bool createTexture(const std::string& inputName, int width, int height, float* pixels, int rowBytes,
                       cudaStream_t hostStream = nullptr);
    // Refreshes a cached texture from new pixels of the same size (a new view,
    // or a copy into the same array). Under textureMutex; false on failure.
    bool updateTextureData(const std::string& inputName, float* pixels, int rowBytes,
                           cudaStream_t hostStream = nullptr);
    // Frees the input and default textures (under textureMutex).
    void cleanupTextures();

    // The three 1x1 default textures, made once (width and height only logged).
    bool createDefaultTextures(int width, int height);
    // 1 black, 2 white, 3 transparent, anything else 0; 0 before they exist.
    // Under textureMutex; called by the processor while no other lock is held.
    void* getDefaultTexture(int kind);

    // Decodes and uploads the definition's resources once per instance (both
    // arguments unused); always true, failed resources are skipped.
    bool loadBundledResources(void* unusedA, void* unusedB);
    // Frees the resource textures and allows a later load again.
    void freeBundledResources();
    // Copies up to MAX_BUNDLED_RESOURCES loaded resources into the record; the
    // names point into resourceTextures (valid until the resources are freed).
    void populateBundledResources(BundledResources& record);

    // Copies process `processIndex`'s buffer into effectOutput on the stream
    // (a cudaStream_t) and synchronises it; the second argument is unused.
    void copyPipelineToEffectOutput(int processIndex, void* unused, void* stream);
    // Reserved for feeding the host output back; only logs.
    void copyDstImgToEffectOutput(float* pixels, int width, int height);

    // Shared state of renders and parameter changes (see sharedStateMutex).
    // A render takes one snapshot of the analysis per frame: a change that
    // replaces or drops the analysis meanwhile never frees the one in use.
    std::shared_ptr<const AudioDataCache> getAudioCache() const;
    std::string getLoadedAudioPath() const;
    // The number of changes made so far to the analysis in hand and its path.
    // A render's audio step reads it before it reads "audio_file" and acts
    // on the analysis and "audio_status" only while it is unchanged, so that
    // a parameter change made meanwhile (which always acts) is never undone
    // by a render that saw the file chosen before it.
    uint64_t getAudioChoice() const;
    // Replaces the analysis and the path it was loaded from (null and "" drop
    // it) and returns the choice this makes. Given sinceChoice, only while
    // the choice is still that one; none when it is not.
    std::optional<uint64_t> setAudioCache(std::shared_ptr<const AudioDataCache> cache,
                                          const std::string& audioPath,
                                          std::optional<uint64_t> sinceChoice = std::nullopt);
    std::vector<std::string> getStemNames() const;
    void setStemNames(std::vector<std::string> names);
    std::vector<std::string> getUserPresetNames() const;
    std::vector<std::string> getFactoryPresetNames() const;
    void setPresetNames(std::vector<std::string> userNames, std::vector<std::string> factoryNames);
    // The analysis the running tool job will write and the audio file it reads.
    // Every set starts a new hand-over (see PendingAnalysis).
    void getPendingAnalysis(std::string& analysisPath, std::string& audioSource) const;
    void setPendingAnalysis(const std::string& analysisPath, const std::string& audioSource);
    // The hand-over of the last launched job as one snapshot: its number
    // (counted by setPendingAnalysis), its paths and its outcome flags.
    struct PendingAnalysis {
        uint64_t handOver = 0;
        std::string analysisPath;
        std::string audioSource;
        bool complete = false;
        bool failed = false;
    };
    PendingAnalysis getPendingAnalysisSnapshot() const;

    // Starts the audio tool for audioPath on the runner's worker thread, with
    // extraArgs (blank-separated words) after "--input" and the path; the
    // analysis is then expected at companionPath(audioPath). A launch while
    // a job runs is refused: INFO line, "audio_status" tells the user, and
    // the running job and its pending paths stay as they are; false then.
    // Called by the parameter-change handling and by renders, on host threads.
    bool launchKorvaneAudio(const std::string& audioPath, const std::string& extraArgs);

    // The "extract_stems" and "analyze_audio" buttons of the parameter-change
    // dispatch: start the tool for the value of "audio_file" with the job's
    // extra words (an empty value only logs). True when paramName is one of
    // the two, whatever came of it; a failure is logged, never thrown.
    bool changedAudioToolButton(const std::string& paramName);

    // What the render and the audio monitor show of the tool job: the flags,
    // the last progress pair, and whether the last launch separates stems.
    struct AudioJobStatus {
        bool running = false;
        bool complete = false;
        bool failed = false;
        int progressDone = 0;
        int progressTotal = 0;
        int32_t extractsStems = 0;
    };
    AudioJobStatus getAudioJobStatus() const;

    // The audio monitor record of the last completed filling. The render
    // fills its own copy and stores it whole with setVisualizerData; readers
    // on other threads (the overlay's interact thread) get a copy, so they
    // never see a half-written record.
    AudioVisualizerData getVisualizerData() const;
    void setVisualizerData(const AudioVisualizerData& record);
    int getVizSelectedRoute() const { return vizSelectedRoute.load(); }
    void setVizSelectedRoute(int route) { vizSelectedRoute.store(route); }
    // A live press of tap key `tapIndex` (0 to 3; others are ignored) at the
    // timeline time: stamps the marker with now. Interact thread; takes tapMutex.
    void recordTapLivePress(int tapIndex, double time);

    // Audio modulation. Render thread, under renderMutex: when the instance
    // has a loaded analysis, rewrites the values of the modulated targets in
    // the render's value map (time: the render time in frames), advances the
    // route states and fills `record` (the render's copy of the monitor
    // record) from stemLevels to showDimmedEffect, clearing the rest; true
    // then. Without a loaded analysis nothing changes and the result is
    // false. The host's parameters are not changed.
    bool applyAudioModulation(std::map<std::string, ParameterValue>& values, double time,
                              AudioVisualizerData& record);
    // The same, storing a filled record as the instance's (setVisualizerData).
    void applyAudioModulation(std::map<std::string, ParameterValue>& values, double time);
    // Writes the loaded analysis's stems into every slot's "audio_stem"
    // choice, keeping each slot on the stem it named; nothing without a
    // loaded analysis or an audio-reactive section. Any host thread.
    void rebuildStemDropdowns();
    // Writes the sixteen placeholders ("Mix", "Stem 1" to "Stem 15") into
    // every slot's "audio_stem" choice. Any host thread.
    void applyDefaultStemPlaceholders();
    // A copy of tap 0 to 3's live marker (under tapMutex); any other tap
    // gives a marker without a press.
    TapLiveMarker getTapLiveMarker(int tap);

  protected:
    // One render after render's checks passed, on the host's render thread,
    // serialised per instance by renderMutex: binds the output and the
    // inputs, runs every pipeline run of the effect through the kernel
    // passes, then the final processing over the host output. Throws
    // std::runtime_error (or an OFX status exception) when the frame cannot
    // be made; then the output holds no frame. activeRenders,
    // activeBufferManager and renderMutex are restored however it leaves.
    void setupAndProcess(const OFX::RenderArguments& args);

    // The stream of the render's copies and final processing: the
    // instance's own stream on a host whose profile asks for the CUDA
    // fallback once that stream exists, else the given one (null: the
    // default stream).
    void* selectCudaStream(void* stream) const;
    cudaStream_t selectCudaStream(cudaStream_t stream) const;

  private:
    // Tests fill the device members with live objects to check their release.
    friend class GenericEffectTestAccess;

    // Steps of changedParam, each true when it handled the key.
    bool changedHelpButton(const std::string& paramName);
    bool changedPresetControl(const OFX::InstanceChangedArgs& args, const std::string& paramName);
    bool changedFlushCache(const std::string& paramName);
    void refreshAllPresetMenus();
    // Preset helpers.
    // A host parameter by key, or null when the host has none of that name and kind.
    OFX::ChoiceParam* hostChoice(const std::string& key) const;
    OFX::StringParam* hostString(const std::string& key) const;
    // The handle stored under key, fetching the parameters first when none
    // was fetched yet (a preset operation may come before any render).
    OFX::Param* storedParam(const std::string& key);
    void fetchParametersIfNeeded();
    std::map<std::string, OFX::Param*> storedParams();
    void populatePresetNamesOnce();
    // Rebuilds a preset menu whose option count differs from the expected
    // one, keeping its chosen preset as restoreMenuChoice does; true when it
    // rebuilt the menu.
    bool healPresetMenu(const char* key, int expectedOptions, int firstPreset,
                        void (GenericEffect::*rebuild)());
    // Every value the instance sets on a preset menu names an option by its
    // text among the options the host holds at that moment, read back from
    // the host: a host may keep the options describe gave (or any older
    // ones) whatever the instance appends, so a position taken from a
    // listing of the folder can stand for another preset there.
    //
    // What a menu shows now: its value and that option's text.
    struct MenuChoice {
        int index = 0;
        std::string text;  // empty when the host holds no such option
    };
    MenuChoice menuChoice(const char* key) const;
    // The folder of a preset menu's presets.
    std::string presetFolderOf(const char* key) const;
    // Puts a preset menu on the option that shows the preset `name` (from
    // firstPreset on) while the menu's folder holds that preset, or on its
    // header (0) when the folder lacks it or no option shows it; the option set.
    int selectPresetOption(const char* key, int firstPreset, const std::string& name);
    // After a rebuild of a menu's options, puts it back on what `chosen`
    // showed: a preset by its name, an option before the presets (">> Load
    // Defaults <<") where it still stands, else the header.
    void restoreMenuChoice(const char* key, const MenuChoice& chosen, int firstPreset);
    // The preset whose values are in use, as far as the instance knows it:
    // the one it loaded or saved last, of the menu `key` (null: none known).
    void setPresetInUse(const char* key, const std::string& name);
    // Its name when it belongs to the menu `key`, else the empty text.
    std::string presetInUseOf(const char* key) const;
    // After every preset operation: a menu that shows neither its header,
    // ">> Load Defaults <<" nor a preset its folder holds now (a preset gone
    // from the folder, or an option the host does not hold) is put on the
    // preset in use when that preset is of this menu, still in the folder
    // and shown by an option the host holds, else on its header.
    void settlePresetMenu(const char* key, int firstPreset);
    void settlePresetMenus();

    // The audio controls' part of the instance: the stem menus and the audio
    // keys of changedParam. An effect without an audio-reactive section
    // never reaches them.
    // changedParam's first step, whatever the key: rebuilds the stem menus
    // when a render loaded a tool-made analysis since the last change.
    void rebuildPendingStemDropdowns();
    // The audio keys ("browse_audio_file", "audio_file", "extract_stems",
    // "analyze_audio"); false for any other key.
    bool changedAudioControl(const OFX::InstanceChangedArgs& args, const std::string& paramName);
    // "audio_file": loads the analysis of the chosen file (the file itself, or
    // the companion of an audio file), or starts the audio tool for an audio
    // file that has none yet. Whatever comes of it, the analysis in use is
    // the chosen file's or none, and "audio_status" says which: an empty
    // value drops the analysis and empties the line; an audio file that
    // cannot be opened drops it, starts no tool and names the file as not
    // found. Throws what the host's parameter calls throw.
    void changedAudioFile();
    // After "refresh_presets": the stem menus from the loaded analysis, or
    // their placeholders when none is loaded.
    void refreshStemDropdowns();
    // Before every render: refills a stem menu that the host left empty.
    void healStemDropdowns();

    // Steps of the constructor after the definition parsed: the clips by context.
    void fetchClips();

    // The maps one render hands, unchanged, to every processor of the render.
    // Texture objects travel as void*; images are borrowed from the render.
    struct RenderMaps {
        std::map<std::string, OFX::Image*> images;
        std::map<std::string, void*> textures;
        std::map<std::string, bool> connections;
        ValueMap values;
    };
    // Which run of the pipeline loop a processor performs (indices from 0).
    struct RunPosition {
        int currentPipeline = 0;
        int totalPipelines = 1;
        int currentPipelineExecution = 0;
        int totalPipelineExecutions = 1;
        int currentProcessExecution = 0;
        int totalProcessExecutions = 1;
    };
    // One run of one process: a fresh processor over the kernel list, writing
    // `output` (rowBytes per row; the host output or a pipeline buffer).
    // True when the run left its result in the output.
    bool runSinglePipeline(const std::vector<XMLEffectDefinition::KernelDef>& kernels, const RenderMaps& maps,
                           float* output, int rowBytes, int width, int height,
                           const OFX::RenderArguments& args, const RunPosition& position);
    // Steps of setupAndProcess; render thread, under renderMutex.
    // Once per render, before the first run on the instance's own stream:
    // makes that stream wait for the host's, whose work on the host's images
    // may not have run yet. Throws std::runtime_error when it cannot.
    void followHostStream(const OFX::RenderArguments& args);
    // Fetches the inputs, binds their textures and fills the images, textures
    // and connections maps; the fetched images go to `fetched`. Returns the
    // first fetched input image (the blend source), null when none.
    OFX::Image* bindInputs(const OFX::RenderArguments& args, RenderMaps& maps,
                           std::map<std::string, std::unique_ptr<OFX::Image>>& fetched);
    // Every definition parameter at the render time; the first render's dump.
    void readParameterValues(double time, ValueMap& values);
    // The audio step of a render: picks up the audio tool's finished
    // analysis, loads the chosen analysis, modulates the render's values and
    // fills the render's monitor record (`monitor` comes in as the last
    // filling). Without an audio-reactive section, or without a loaded
    // analysis, the values are left as they are and of the record only the
    // monitor switches (audio-reactive effects) and the tool's fields change.
    void applyRenderAudio(ValueMap& values, double time, AudioVisualizerData& monitor);
    // Its first two parts: loads the analysis a finished tool job wrote (or
    // reports the failed job), then, while no job runs, makes the analysis
    // in hand the chosen "audio_file"'s: it loads it, starts the tool for
    // it, or drops the one in hand, as the parameter-change handler does,
    // since a host may give a render instance another file without a change
    // event; with no file chosen, it empties "audio_status".
    // A render handles one snapshot of the hand-over and clears only that
    // hand-over's flag and paths, never those of a job launched meanwhile.
    // A job's outcome (its analysis, or its failure's status) is applied only
    // while "audio_file" still names the job's audio file: a file chosen
    // after the job began keeps what its choice loaded and reported.
    void pickUpToolAnalysis();
    void loadChosenAudioFile(const AudioJobStatus& job);
    // Every load of an analysis: reads the analysis file at analysisPath as
    // the analysis of audioPath (the chosen file: the analysis itself, or
    // the audio file it lies beside) and says so in "audio_status",
    // replacing whatever the line said before. On success the instance
    // holds the analysis and the line reads "Loaded: " with its stems,
    // channels and length; true. On failure the ERROR line is logged, the
    // line reads "Audio analysis unreadable: " with the reason, and what the
    // instance holds is left to the caller; false. Runs on any host thread
    // (renders and parameter changes both load); the line is written only
    // when its text changes, so that renders do not send the host a change
    // at every frame. Given the choice a render saw (see getAudioChoice),
    // the analysis and the line are set only while it stands; false when a
    // change came during the load.
    bool loadAnalysis(const std::string& analysisPath, const std::string& audioPath,
                      std::optional<uint64_t> sinceChoice = std::nullopt);
    // A chosen audio file whose analysis must be made (none lies beside it):
    // the analysis in use, another file's, is dropped at once and
    // "audio_status" emptied, so that renders go without audio and the line
    // names nothing until the job's outcome writes it; then the tool starts
    // on the file. A started job's file is in hand (the loaded audio path),
    // so that renders start no other job for it whatever its outcome; after
    // a refused launch (a job runs) none is, so that a render after that job
    // starts this file's. Parameter-change and render threads; a render
    // gives the choice it saw, and nothing happens when a change came since.
    void analyseChosenAudioFile(const std::string& path, std::optional<uint64_t> sinceChoice = std::nullopt);
    // Sets the line "audio_status" should read and writes it when the host's
    // text differs; a host that refuses the line changes nothing else. Any
    // host thread: whatever threads tell at once, the host is left with the
    // line told last. Given the choice a render saw, only while it stands;
    // false when it does not.
    bool tellAudioStatus(const std::string& text, std::optional<uint64_t> sinceChoice = std::nullopt);
    // "Audio file not found: " and the path, for a chosen audio file that
    // cannot be opened; as tellAudioStatus.
    bool tellAudioFileNotFound(const std::string& path, std::optional<uint64_t> sinceChoice = std::nullopt);
    // The value of "audio_file" with trailing blanks and line ends cut; none
    // when the instance has no such parameter. Throws what the host's read throws.
    std::optional<std::string> chosenAudioFile() const;
    // Writes text into the host's string parameter `key` only when it
    // differs from the parameter's value, so that a render does not send the
    // host a parameter change on every frame. False when the host has no
    // string parameter of that name or refuses the read or the write.
    bool setStringIfChanged(const std::string& key, const std::string& text);
    // The effect or process execution count of an executions text: empty
    // gives 1, "param:" + key reads an Int or Double parameter, else the
    // leading decimal number; at least 1.
    int executionCount(const std::string& text, double time, bool logParameter);
    // Frees the frame-sized, accumulation and device buffers and the
    // instance's own stream (destructor only).
    void releaseDeviceResources();

    // Steps of a render on the frame buffers; render thread, under renderMutex.
    // effectOutput and one buffer per process, kept while the frame size and
    // the process count stay; throws std::runtime_error when they cannot be made.
    void allocateOutputBuffers(int width, int height);
    // The accumulation buffers at a full-scale render (none at a proxy render);
    // a failure leaves the render without them.
    void allocateAccumulationBuffers(int width, int height, double renderScaleX, double renderScaleY);
    // Resolves the device buffers' counts at the time, (re)allocates them when
    // a count or an image-sized buffer's frame size changed, and fills deviceBuffers.
    void prepareDeviceBuffers(int width, int height, double time);
    // The textures of the frame buffers under their texture-map keys.
    void addBufferTextures(std::map<std::string, cudaTextureObject_t>& textures) const;

    // Evaluates validity and strobe for a frame at the time, once before its
    // first run (frameGate); sets strobeFlags for the end-of-frame copy.
    AccumulationGate evaluateAccumulationGate(double time, double renderScaleX, double renderScaleY);
    // After process `processIndex` ran, at a full-scale render (the caller's
    // check): copies its result (the host output when it wrote the host
    // output) into the accumulation buffers it feeds, ignoring the strobe.
    // hostRowBytes is the host's, negative for rows stored downwards; row y
    // of the image lands in row y of a buffer either way.
    void copyProcessToAccumulation(const std::string& processName, int processIndex, bool wroteHostOutput,
                                   const void* hostPixels, int hostRowBytes, void* hostStream, double time);
    // After the final processing: copies the host output (hostRowBytes as
    // above) into the accumulation buffers that the strobe gate allows (full
    // scale only).
    void copyOutputToAccumulation(const void* hostPixels, int hostRowBytes, void* hostStream, double time,
                                  double renderScaleX, double renderScaleY);
    // The stream of a copy: the host's; when null and the instance owns its
    // stream (and allowOwn), the instance's; the instance's on fallback hosts.
    cudaStream_t copyStream(void* hostStream, bool allowOwn) const;
    // Frees the device buffers and empties their lists.
    void releaseDeviceBuffers();

    // Definition, parameters and clips
    XMLEffectDefinition definition;  // read-only after construction
    std::string xmlPath;
    std::map<std::string, OFX::Param*> params;    // guarded by paramMutex
    std::map<std::string, OFX::Clip*> clips;      // guarded by paramMutex; fixed after construction
    OFX::DoubleParam* transitionParam = nullptr;  // "Transition" in the transition context

    // Input and default textures, and the parameter lock
    std::map<std::string, TextureCache> textureCache;  // guarded by textureMutex
    std::mutex textureMutex;
    std::mutex paramMutex;
    TextureCache blackTexture;            // 1x1 (0, 0, 0, 1), kind 1; guarded by textureMutex
    TextureCache whiteTexture;            // 1x1 (1, 1, 1, 1), kind 2; guarded by textureMutex
    TextureCache transparentTexture;      // 1x1 (0, 0, 0, 0), kind 3; guarded by textureMutex
    bool defaultTexturesCreated = false;  // guarded by textureMutex

    // Resource textures and the instance's own CUDA stream (render thread only)
    std::vector<BundledResourceCache> resourceTextures;
    bool resourcesLoaded = false;
    // Non-blocking stream of the CUDA fallback path; holds only a stream the
    // instance created (never the host's). Declared before every buffer, so
    // that it is synchronised and destroyed after them.
    CudaStream pluginStream;
    bool ownsPluginStream = false;
    // Whether pluginStream waits, in the render under way, for the work that
    // the host queued on its stream before the render; cleared when a render
    // starts (render thread, under renderMutex).
    bool pluginStreamFollowsHost = false;

    // Frame-sized output buffers and the buffer pool (device memory)
    int32_t cachedWidth = 0;
    int32_t cachedHeight = 0;
    std::map<void*, PoolEntry> bufferPool;  // keyed by the host output pixel pointer; guarded by poolMutex
    std::mutex poolMutex;
    RenderBufferManager* activeBufferManager = nullptr;  // borrowed from the pool during a render
    int64_t poolClock = 0;                               // guarded by poolMutex; +1 at every hand-out
    // Buffers are declared before the textures over them, which go first.
    DeviceBuffer effectOutputBuffer;  // float RGBA, rows of cachedPitch bytes
    std::vector<DeviceBuffer> pipelineOutputBuffers;
    int32_t cachedPipelineCount = 0;
    size_t cachedPitch = 0;  // row bytes of effectOutput and of the pipeline buffers
    TextureObject effectOutputTexture;
    std::vector<TextureObject> pipelineOutputTextures;

    // Accumulation buffers (device memory)
    std::vector<DeviceBuffer> accumulationBuffers;  // float RGBA, rows of accumulationPitch bytes
    size_t accumulationPitch = 0;
    std::vector<TextureObject> accumulationTextures;
    std::vector<std::string> accumulationNames;
    bool accumulationValid = false;
    int32_t accumulationWidth = 0;
    int32_t accumulationHeight = 0;
    double lastAccumulatedTime = -1.0;
    std::vector<bool> strobeFlags;
    bool strobeState = true;
    // The gate of the frame being rendered, evaluated once before its first
    // run; every run of the frame hands it to its processor.
    AccumulationGate frameGate;

    // Device buffers
    std::vector<DeviceBuffer> deviceBufferPointers;
    std::vector<int> deviceBufferCounts;
    std::vector<int> deviceBufferElementSizes;
    std::vector<std::string> deviceBufferNames;
    int32_t deviceBufferWidth = 0;
    int32_t deviceBufferHeight = 0;
    DeviceBuffers deviceBuffers{};  // handed to the kernels; rebuilt at every render

    // Audio reactivity
    std::shared_ptr<const AudioDataCache> audioCache;  // guarded by sharedStateMutex; null when none
    std::string loadedAudioPath;                       // guarded by sharedStateMutex
    uint64_t audioChoice = 0;                          // guarded by sharedStateMutex; see getAudioChoice
    std::string audioStatusLine;                       // guarded by sharedStateMutex; see tellAudioStatus
    std::vector<std::string> stemNames;                // guarded by sharedStateMutex
    // Runner of the external audio tool, made at the first launch. The instance
    // is its only owner; a shared pointer only because the type is completed
    // by the audio code, so that the destructor can drop it from here. The
    // pointer is guarded by audioLaunchMutex; the destructor resets it first.
    std::shared_ptr<AudioToolManager> audioTool;
    // Held around the check for a running job and the start of the next, so
    // that a render and a parameter change cannot both start one. The only
    // lock taken inside it is sharedStateMutex (a leaf), by the pending-path
    // writes and by a completion that runs on the launching thread.
    mutable std::mutex audioLaunchMutex;
    std::atomic<bool> analysisComplete{false};
    std::atomic<bool> analysisFailed{false};
    std::atomic<int> analysisProgressDone{0};
    std::atomic<int> analysisProgressTotal{0};
    std::string pendingAnalysisPath;  // guarded by sharedStateMutex
    std::string pendingAudioSource;   // guarded by sharedStateMutex
    uint64_t pendingHandOver = 0;     // guarded by sharedStateMutex; see PendingAnalysis
    std::atomic<bool> stemDropdownsNeedRebuild{false};
    std::atomic<int32_t> lastLaunchExtractsStems{0};
    std::atomic<int32_t> vizSelectedRoute{0};           // written by the overlay, read by renders
    AudioVisualizerData visualizerData{};               // guarded by visualizerMutex
    mutable std::mutex visualizerMutex;                 // leaf lock; see the class comment
    AudioRouteHistory routeStates[kMaxStatefulRoutes];  // render thread only, under renderMutex

    // Render serialisation
    std::mutex renderMutex;
    std::atomic<int> activeRenders{0};

    // Presets and host profile
    std::vector<std::string> userPresetNames;     // guarded by sharedStateMutex
    std::vector<std::string> factoryPresetNames;  // guarded by sharedStateMutex
    // The preset in use (see setPresetInUse): its menu's key, empty when
    // none is known, and its name; guarded by sharedStateMutex.
    std::string presetInUseMenu;
    std::string presetInUseName;
    std::string bundleName;
    HostCapabilities hostCaps;
    int32_t auxInput2Feeds = 0;
    bool auxRoutingActive = false;
    std::atomic<bool> presetNamesPopulated{false};
    std::atomic<bool> factoryPresetListHidden{false};
    std::atomic<bool> refreshingPresetLists{false};
    // Set while one thread rewrites that menu's options, so that a heal on
    // the render thread never interleaves its options with a rebuild on the
    // parameter-change thread; the later rebuild is skipped, not waited for.
    std::atomic<bool> userMenuRebuilding{false};
    std::atomic<bool> factoryMenuRebuilding{false};
    bool parameterDumpDone = false;  // render thread only

    // Tap markers
    TapLiveMarker tapLiveMarkers[FrameworkKeys::kAudioTapTrackCount];  // guarded by tapMutex
    std::mutex tapMutex;

    mutable std::mutex sharedStateMutex;  // leaf lock; see the class comment
};
