#pragma once

// Builders of the per-pass kernel records from a render's state: the frame,
// the pass counters and execution context, the render's texture, connection
// and parameter-value maps, and the reads of the effect instance that a
// record needs. The processor fills one KernelRecordState per process run
// and calls the builders for every pass; tests drive them without a render.
//
// Builders never throw and never fail: what is missing leaves a zero in the
// record and, where the caller must know, an ERROR line in the log.

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "cuda/KernelParams.h"
#include "definition/ParameterValue.h"
#include "definition/XMLEffectDefinition.h"
#include "ofxsImageEffect.h"

// Where a process run stands in the effect's execution. Counts are at least 1
// in practice; the indexes are 0-based.
struct KernelExecutionContext {
    int currentPipeline = 0;  // the process's index in the pipeline
    int totalPipelines = 1;
    int currentPipelineExecution = 0;
    int totalPipelineExecutions = 1;
    int currentProcessExecution = 0;
    int totalProcessExecutions = 1;
};

// Everything the builders read. Borrowed, never owned: the definition and the
// three maps must outlive every record built from them, because the records'
// names point into them (input names into the definition, every other source
// name into the keys of `textures`). So the caller keeps its own copies of
// the maps for as long as the records are in use.
struct KernelRecordState {
    const XMLEffectDefinition* definition = nullptr;  // required by the source and parameter records

    // The host's render arguments; null when none were given.
    const OFX::RenderArguments* renderArgs = nullptr;
    double frameRate = 0.0;    // the instance's frame rate
    double pixelAspect = 1.0;  // of the destination image
    OfxRectI renderWindow{0, 0, 0, 0};
    KernelExecutionContext execution;

    // The instance was created in the transition context. The records follow
    // the instance's context, not the definition's declared one: a transition
    // definition instanced as a filter renders as a filter.
    bool transitionContext = false;

    bool accumulationValid = false;
    double lastAccumulatedTime = -1.0;  // -1.0: no accumulation copy yet
    bool strobeState = true;

    const std::map<std::string, void*>* textures = nullptr;         // texture objects by key; null: empty
    const std::map<std::string, bool>* connections = nullptr;       // by input name; null: empty
    const std::map<std::string, ParameterValue>* values = nullptr;  // by parameter name; null: empty

    bool auxRoutingActive = false;
    int auxInput2Feeds = 0;  // the input index the second input feeds under aux routing

    // The processor's effect is the framework's effect instance. When it is
    // not, the reads below are not consulted: the source record stays empty,
    // "Blend" reads 1.0 and the pass is not a transition.
    bool boundToEffectInstance = true;

    // Reads of the effect instance; an empty function reads as "none".
    // The "Blend" parameter at a time; nullopt when the instance has none.
    std::function<std::optional<double>(double time)> blendAt;
    // The host's "Transition" parameter at a time (transition context only).
    std::function<double(double time)> transitionProgressAt;
    // The instance's default texture of a noinput kind (1 black, 2 white,
    // 3 transparent); null when it has none.
    std::function<void*(int kind)> defaultTexture;
    // The live host value of a vec2, vec3, color or color_rgba parameter at a
    // time: the components in order, the rest 0. Throws when the parameter
    // cannot be fetched or read.
    std::function<std::array<double, 4>(const XMLEffectDefinition::ParameterDef& param, double time)>
        readVectorParameter;
};

// Width and height are the destination image's bounds, in pixels. The pass
// counters are at their defaults (one kernel, one pass, dispatchCount 0); the
// pass loop overwrites them.
SystemParameters createSystemParameters(const KernelRecordState& state, int width, int height);

// effectName is the caller's storage for the definition's effect name; the
// record points at it, so it must outlive the record.
PipelineParameters createPipelineParameters(const std::string& effectName);

SourceConnections createSourceConnections(const KernelRecordState& state);

AnimatedParameters createAnimatedParameters(const KernelRecordState& state);

// readVectorParameter over the host parameters of an effect: the 2D and 3D
// double, RGB and RGBA parameters by the definition's type. The effect must
// outlive the function.
std::function<std::array<double, 4>(const XMLEffectDefinition::ParameterDef&, double)>
hostVectorParameterReader(const OFX::ParamSet& effect);

// blendAt over an effect's double parameter "Blend". The effect must outlive
// the function.
std::function<std::optional<double>(double)> hostBlendReader(const OFX::ParamSet& effect);
