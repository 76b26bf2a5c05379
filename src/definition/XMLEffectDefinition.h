#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "definition/ParameterType.h"

namespace pugi {
class xml_node;
}

// The in-memory form of one effect definition: plain records in vectors,
// filled once by parseFromEmbeddedXML (or the legacy file-path constructor)
// and read through const accessors afterwards.
//
// Ownership: a definition owns its parsed XML document and is never copied;
// the factory and every effect instance parse their own.
// Threads: no lock. After parsing, any number of threads may read it; the only
// later change is synthesizeDefaultPages, which describe-in-context calls on
// the factory's definition while nothing else reads it.
class XMLEffectDefinition {
  public:
    enum OverlayCoordSystem : int {
        COORD_UV = 0,               // 0 to 1 across the image
        COORD_CENTERED = 1,         // -0.5 to 0.5, 0 at the centre
        COORD_CENTERED_ASPECT = 2,  // centred, x scaled by width over height
    };

    enum OverlayType : int {
        OVERLAY_POINT = 0,
        OVERLAY_RADIUS = 1,
        OVERLAY_SCALE2D = 2,
        OVERLAY_VSLIDER = 3,
        OVERLAY_VECTOR = 4,
        OVERLAY_ELLIPSE = 5,
        OVERLAY_LINE = 6,
        OVERLAY_QUALIFIER = 7,
    };

    struct InputDef {
        std::string name;
        std::string label;
        bool optional = false;
        std::string borderMode = "clamp";
        std::string noInputMode = "error";  // stored as written; see noInputModeToInt
        std::string route;
        std::optional<bool> isMask;  // is_mask as written; empty when absent
    };

    struct ResourceDef {
        std::string name;
        std::string file;
        int channels = 4;
        std::string sampler = "linear";
        std::string wrap = "mirror";
    };

    struct ParameterOptionDef {
        std::string value;
        std::string label;
    };

    struct ParameterComponentDef {
        std::string name;
        double defaultValue = 0.0;
        double minValue = 0.0;
        double maxValue = 0.0;
        double increment = 0.0;
    };

    struct ParameterDef {
        std::string name;
        ParameterType type = ParameterType::Unsupported;  // converted once from typeWord
        std::string typeWord;                             // the type word as written, for messages
        std::string label;
        std::string hint;
        double defaultValue = 0.0;  // double, int, float; for choice the option index
        double minValue = 0.0;
        double maxValue = 0.0;
        double displayMin = 0.0;
        double displayMax = 0.0;
        double increment = 0.0;
        std::string defaultShape;  // curve
        int curveBackground = 0;   // curve
        std::vector<ParameterOptionDef> options;
        std::vector<ParameterComponentDef> components;
        std::string stringDefault;  // string and filepath
        bool mustExist = true;      // filepath
        bool boolDefault = false;
        std::string resDependent;
    };

    struct UIParameterDef {
        std::string name;  // a parameter key
    };

    struct UIColumnDef {
        std::string name;
        std::string tooltip;
        std::vector<UIParameterDef> parameters;
    };

    struct UIGroupDef {
        std::string name;
        std::string tooltip;
        bool open = false;
        std::vector<UIColumnDef> columns;
        std::vector<UIParameterDef> parameters;  // references made directly in the group
    };

    enum class PageItemKind {
        GroupReference,  // the UI group groupName
        TopLevelBlock,   // the block of top-level parameters (groupName empty)
    };

    struct UIPageItemDef {
        PageItemKind kind = PageItemKind::GroupReference;
        std::string groupName;
    };

    struct UIPageDef {
        std::string name;
        std::vector<UIPageItemDef> items;
    };

    struct KernelDef {
        std::string platform;  // "cuda", "metal" or "opencl"
        std::string file;      // its stem names the pass function
        int executions = 0;
        std::string dispatch = "image";  // "image" or "count"
        std::string buffer;              // the device buffer of a "count" dispatch
    };

    struct PipelineDef {
        std::string name;
        std::vector<KernelDef> kernels;  // document order, platforms mixed
        std::string executions;          // empty, a decimal count or "param:<name>"
        std::string initialization;
    };

    struct StepKernelDef {
        std::string platform;
        std::string file;
    };

    struct PipelineStepDef {
        std::string name;
        int executions = 0;
        std::vector<StepKernelDef> kernels;
    };

    struct IdentityConditionDef {
        std::string parameter;
        std::string op;  // lessEqual, equal, lessThan, greaterThan, greaterEqual, notEqual
        double value = 0.0;
    };

    struct AccumulationBufferDef {
        std::string name;
        std::string strobeParam;
        std::string sourceProcess;
    };

    struct DeviceBufferDef {
        std::string name;
        std::string type;   // float, float2, float3, float4, int, uint32 or uint64
        std::string count;  // a decimal number, "image" or "param:<name>"
    };

    struct AudioReactiveTargetDef {
        std::string name;
    };

    struct AudioReactiveDef {
        int slots = 0;  // 0: the audio features are off
        std::vector<AudioReactiveTargetDef> targets;
    };

    struct OverlayColorDef {
        float r = 1.0f;
        float g = 1.0f;
        float b = 1.0f;
        bool isSet = false;
    };

    struct OverlayDef {
        int type = OVERLAY_POINT;
        std::string param;
        std::string style;
        std::string center;
        float fixedX = 0.5f;
        std::string visibleWhen;
        OverlayColorDef color;
        std::string label;
        std::string direction;
        std::string magnitude;
        float fixedMagnitude = 0.1f;
        std::string angle;
        std::vector<OverlayDef> children;
    };

    // How many levels of children an overlay may hold. Deeper nesting fails
    // the parse, so that reading (and copying or destroying) the recursive
    // records stays within a small, fixed stack depth whatever the document.
    static constexpr int kMaxOverlayNesting = 8;

    XMLEffectDefinition();
    // Legacy entry: loads and parses the file at path; throws what the parse throws.
    explicit XMLEffectDefinition(const std::string& path);
    ~XMLEffectDefinition();
    XMLEffectDefinition(const XMLEffectDefinition&) = delete;
    XMLEffectDefinition& operator=(const XMLEffectDefinition&) = delete;

    // Fills this (empty) definition from NUL-terminated definition text. Never
    // throws for a malformed definition: logs the reason at ERROR and returns
    // false, leaving the definition partly filled.
    bool parseFromEmbeddedXML(const char* xmlText);

    std::string getName() const { return name; }
    std::string getCategory() const { return category; }
    std::string getDescription() const { return description; }
    std::string getVersion() const { return version; }
    std::string getReleaseDate() const { return releaseDate; }
    std::string getAuthor() const { return author; }
    std::string getCopyright() const { return copyright; }
    std::string getDebugLevel() const { return debugLevel; }
    std::string getContext() const { return context; }
    bool supportsTimeline() const { return timelineSupported; }
    bool supportsMatte() const { return matteSupported; }
    bool isFrameVarying() const { return frameVarying; }
    bool isTransition() const;

    const std::vector<InputDef>& getInputs() const { return inputs; }
    const std::vector<ResourceDef>& getBundledResources() const { return resources; }
    const std::vector<ParameterDef>& getParameters() const { return parameters; }
    const std::vector<UIGroupDef>& getUIGroups() const { return uiGroups; }
    const std::vector<UIPageDef>& getUIPages() const { return uiPages; }
    const std::vector<UIParameterDef>& getUITopLevelParams() const { return uiTopLevelParams; }
    const std::vector<KernelDef>& getKernels() const { return kernels; }
    const std::vector<PipelineStepDef>& getPipelineSteps() const { return pipelineSteps; }
    const std::vector<IdentityConditionDef>& getIdentityConditions() const { return identityConditions; }
    const std::vector<PipelineDef>& getPipelines() const { return pipelines; }
    const std::vector<AccumulationBufferDef>& getAccumulationBuffers() const { return accumulationBuffers; }
    const std::vector<DeviceBufferDef>& getDeviceBuffers() const { return deviceBuffers; }
    const std::vector<OverlayDef>& getOverlays() const { return overlays; }
    const AudioReactiveDef& getAudioReactive() const { return audioReactive; }
    const std::string& getEffectExecutions() const { return effectExecutions; }
    OverlayCoordSystem getOverlayCoordSystem() const { return overlayCoordSystem; }

    bool hasPipeline() const { return hasLegacyPipeline; }
    bool hasUIPages() const { return !uiPages.empty(); }
    bool hasOverlays() const { return !overlays.empty(); }
    bool hasMultiPipeline() const { return !pipelines.empty(); }
    bool hasAudioReactive() const { return audioReactive.slots > 0; }

    // The parameter of that key (the later one for a key given twice).
    // Throws std::out_of_range("Parameter not found: <name>") for an unknown key.
    const ParameterDef& getParameter(const std::string& paramName) const;

    // Queries over the flat kernel list of the legacy file form.
    std::vector<KernelDef> getKernelsForPlatform(const std::string& platform) const;
    int getTotalPasses(const std::string& platform) const;
    int getTotalKernels(const std::string& platform) const;

    // "error" 0, "black" 1, "white" 2, "transparent" 3, anything else 2.
    static int noInputModeToInt(const std::string& mode);
    // "r" 0, "g" 1, "b" 2, "luminance" 3, "rgb" 4, "none" 5, anything else -1.
    static int routeModeToInt(const std::string& mode);

    // The default and range of one axis ('x', 'y' or 'z') of a vec2 or vec3
    // parameter as its host parameter holds them: those of the component
    // named after the axis, else a default of 0 and the range 0 to 1.
    struct AxisValues {
        double defaultValue = 0.0;
        double minValue = 0.0;
        double maxValue = 1.0;
    };
    static AxisValues axisValues(const ParameterDef& param, char axis);

    // Lays out default pages (at most 6 columns of 5 rows each) from the UI
    // groups when the definition has groups or top-level references but no
    // pages; does nothing otherwise.
    void synthesizeDefaultPages();

  private:
    struct Impl;

    void parseXML(const std::string& path);
    void parseEffectMetadata(const pugi::xml_node& effect);
    void parseInputs(const pugi::xml_node& section);
    void parseResources(const pugi::xml_node& section);
    void parseParameters(const pugi::xml_node& section);
    void parseUI(const pugi::xml_node& section);
    void parsePages(const pugi::xml_node& section);
    void parseAccumulationBuffers(const pugi::xml_node& section);
    void parseDeviceBuffers(const pugi::xml_node& section);
    void parseAudioReactive(const pugi::xml_node& section);
    void parsePipelines(const pugi::xml_node& section);
    void parsePipelineDef(const pugi::xml_node& process, PipelineDef& pipeline);
    void parseIdentityConditions(const pugi::xml_node& section);
    void parseOverlays(const pugi::xml_node& section);
    // depth: the number of overlays the element is nested in (0 for a child of
    // <overlays>); an element nested deeper than kMaxOverlayNesting throws.
    void parseOverlayDef(const pugi::xml_node& element, OverlayDef& overlay, int depth = 0);
    static OverlayColorDef parseOverlayColor(const std::string& text);
    void parseKernels(const pugi::xml_node& section);
    void parsePipeline(const pugi::xml_node& section);
    void parseEffectExecutions(const pugi::xml_node& element);

    // Reads the root attributes and the sections that both entries share,
    // from inputs to audio_reactive, in the fixed order.
    void parseCommonSections(const pugi::xml_node& effect);
    void parseParameterDef(const pugi::xml_node& element, ParameterDef& param);
    void parseVectorComponents(const pugi::xml_node& element, ParameterDef& param);
    UIGroupDef parseUIGroup(const pugi::xml_node& element) const;
    void checkParameterReference(const std::string& paramName) const;

    std::unique_ptr<Impl> impl;  // holds the parsed document for the definition's lifetime
    std::string name;
    std::string category;
    std::string description;
    std::string version;
    std::string releaseDate;
    std::string author;
    std::string copyright;
    std::string debugLevel;
    std::string context = "filter";
    bool timelineSupported = false;
    bool matteSupported = false;
    bool frameVarying = true;
    std::vector<InputDef> inputs;
    std::vector<ResourceDef> resources;
    std::vector<ParameterDef> parameters;
    std::map<std::string, std::size_t> parameterIndex;  // key -> index into parameters (the later for twins)
    std::vector<UIGroupDef> uiGroups;
    std::vector<UIPageDef> uiPages;
    std::vector<UIParameterDef> uiTopLevelParams;
    std::vector<KernelDef> kernels;
    bool hasLegacyPipeline = false;
    std::vector<PipelineStepDef> pipelineSteps;
    std::vector<IdentityConditionDef> identityConditions;
    std::vector<PipelineDef> pipelines;
    std::string effectExecutions;
    std::vector<AccumulationBufferDef> accumulationBuffers;
    std::vector<DeviceBufferDef> deviceBuffers;
    AudioReactiveDef audioReactive;
    std::vector<OverlayDef> overlays;
    OverlayCoordSystem overlayCoordSystem = COORD_UV;
};
