/*
 * Builds the four records a kernel pass reads from one KernelRecordState: system values, pipeline
 * names, source textures and parameter values. The builders do not call each other and keep
 * nothing between calls, so their order does not matter; what links them is the state they all
 * read, apart from the pipeline record, which needs only a name. Reads of the effect instance go
 * through the state's function members, and the two factories at the end make such functions over
 * an OFX parameter set. Source entries and parameter values are packed in definition order, so a
 * value's place in its array depends on what was stored before it.
 */
#include "effect/KernelParamsBuilder.h"

#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <vector>

#include "common/FrameworkKeys.h"
#include "common/Logger.h"
#include "definition/ParameterType.h"

namespace {

using FrameworkKeys::kAccumulationPrefix;
using FrameworkKeys::kEffectOutput;
using FrameworkKeys::kPipelineOutputPrefix;
using FrameworkKeys::kSourceFromClip;
using FrameworkKeys::kSourceToClip;

constexpr const char* kPipelineVersion = "1.0";

// The three further ints every source entry carries.
void addSource(SourceConnections& record, void* texture, bool connected, const char* name, int edgeMode,
               int noInputMode) {
    record.addExternalInput(texture, connected, name, edgeMode, noInputMode, 0, 0, 4);
}

// The match is exact and case-sensitive: "black" gives 3, while "Black", an empty string or any
// other word falls back to 0.
int edgeModeCode(const std::string& borderMode) {
    if (borderMode == "repeat") return 1;
    if (borderMode == "mirror") return 2;
    if (borderMode == "black") return 3;
    return 0;
}

// (int)(time * 24.0) truncated toward zero; a product outside the int range
// (or NaN) from a host's time saturates instead of being undefined.
int frameOfTime(double time) {
    const double product = time * 24.0;
    // NaN compares false with both limits below, so without this test it would reach the cast,
    // which is undefined for it. It gives frame 0.
    if (std::isnan(product)) return 0;
    // Both limits are exact as doubles, and the comparisons also catch the infinities. In range, a
    // time of 1.99 gives 47.76 and so frame 47, and -0.03 gives -0.72 and so frame 0.
    if (product >= 2147483647.0) return std::numeric_limits<int>::max();
    if (product <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(product);
}

// The entry of `key` in a map that may be absent.
template <class Map>
typename Map::const_iterator findIn(const Map* map, const std::string& key, bool& found) {
    // Gives the null case a real end() to return. That iterator belongs to this map and not to the
    // caller's, so callers must test `found` and never compare the result with their own map's
    // end().
    static const Map empty;
    if (!map) {
        found = false;
        return empty.end();
    }
    auto it = map->find(key);
    found = it != map->end();
    return it;
}

}  // namespace

// Fills the record in one go from the state and the image size. Only the blend and the transition
// progress call back into the effect instance; everything else is copied or fixed here.
SystemParameters createSystemParameters(const KernelRecordState& state, int width, int height) {
    // Zeroing the record first matters for the transition fields, which are assigned only in the
    // transition branch below and must otherwise read 0.
    SystemParameters p{};
    p.width = width;
    p.height = height;

    // Without render arguments the record describes time 0, frame 0, a render scale of 1.0 and
    // neither an interactive nor a sequential render.
    const OFX::RenderArguments* args = state.renderArgs;
    const double time = args ? args->time : 0.0;
    p.time = static_cast<float>(time);
    // Taken from the host's double and not from the float in p.time, so that narrowing cannot push
    // a time across a frame boundary.
    p.frame = args ? frameOfTime(args->time) : 0;
    p.renderScaleX = args ? static_cast<float>(args->renderScale.x) : 1.0f;
    p.renderScaleY = args ? static_cast<float>(args->renderScale.y) : 1.0f;
    p.isInteractive = args && args->interactiveRenderStatus ? 1 : 0;
    p.isSequential = args && args->sequentialRenderStatus ? 1 : 0;

    p.frameRate = static_cast<float>(state.frameRate);
    p.reserved20 = 100.0f;
    p.pixelAspect = static_cast<float>(state.pixelAspect);
    // The product is formed in float from left to right, which avoids an integer division: 1920 by
    // 1080 with a pixel aspect of 1.0 gives about 1.778, where integers would give 1.
    p.imageAspect = p.pixelAspect * static_cast<float>(width) / static_cast<float>(height);
    p.reserved40 = 0;
    // The order is x1, y1, x2, y2, copied as given and not clipped to width and height.
    p.renderWindow[0] = state.renderWindow.x1;
    p.renderWindow[1] = state.renderWindow.y1;
    p.renderWindow[2] = state.renderWindow.x2;
    p.renderWindow[3] = state.renderWindow.y2;

    p.kernelExecution = 0;
    p.kernelExecutions = 0;
    p.kernelIndex = 0;
    p.kernelCount = 1;
    p.passIndex = 0;
    p.totalPasses = 1;

    const KernelExecutionContext& context = state.execution;
    p.currentPipeline = context.currentPipeline;
    p.totalPipelines = context.totalPipelines;
    p.currentPipelineExecution = context.currentPipelineExecution;
    p.totalPipelineExecutions = context.totalPipelineExecutions;
    p.currentProcessExecution = context.currentProcessExecution;
    p.totalProcessExecutions = context.totalProcessExecutions;

    p.reserved112 = 32;
    p.reserved116 = 32;
    p.reserved120 = 3;
    p.reserved124 = 0;
    p.reserved128 = 1.0f;
    p.reserved132 = 1;
    p.reserved136 = 0;

    // The instance's reads take the render time as the record holds it.
    const double narrowedTime = static_cast<double>(p.time);
    // Full blend is the default and stays in three cases: the effect is not bound to the instance,
    // there is no blend function, or the function returns nullopt.
    p.globalBlend = 1.0f;
    if (state.boundToEffectInstance && state.blendAt) {
        // The condition tests whether a value is present, not its size, so a blend of 0.0 is
        // stored as 0.0 and does not fall back to 1.0.
        if (const std::optional<double> blend = state.blendAt(narrowedTime))
            p.globalBlend = static_cast<float>(*blend);
    }
    // The pass counts as a transition by context alone: with no progress function isTransition is
    // still 1 and the progress reads 0.0.
    if (state.boundToEffectInstance && state.transitionContext) {
        p.transitionProgress =
            state.transitionProgressAt ? static_cast<float>(state.transitionProgressAt(narrowedTime)) : 0.0f;
        p.isTransition = 1;
    }

    p.accumulationValid = state.accumulationValid ? 1 : 0;
    p.lastAccumulatedTime = static_cast<float>(state.lastAccumulatedTime);
    p.strobeState = state.strobeState ? 1 : 0;
    p.reserved156 = 0;
    p.reserved160 = -1;
    p.reserved164 = -1;
    p.dispatchCount = 0;

    // Written on every call, so a process run of many passes repeats the block for each one. The
    // formats are printf-style: a field that stops being an int needs its %d changed too.
    Logger* log = Logger::getInstance();
    log->logMessage("=== SYSTEMPARAMETERS STRUCT LAYOUT ===");
    log->logMessage("Struct size: %zu bytes", sizeof(SystemParameters));
    log->logMessage("Execution state (XML hierarchy: pipeline → process → kernel):");
    log->logMessage("  currentPipeline offset: %zu, value: %d", offsetof(SystemParameters, currentPipeline),
                    p.currentPipeline);
    log->logMessage("  totalPipelines offset: %zu, value: %d", offsetof(SystemParameters, totalPipelines),
                    p.totalPipelines);
    log->logMessage("  currentPipelineExecution offset: %zu, value: %d",
                    offsetof(SystemParameters, currentPipelineExecution), p.currentPipelineExecution);
    log->logMessage("  totalPipelineExecutions offset: %zu, value: %d",
                    offsetof(SystemParameters, totalPipelineExecutions), p.totalPipelineExecutions);
    log->logMessage("  currentProcessExecution offset: %zu, value: %d",
                    offsetof(SystemParameters, currentProcessExecution), p.currentProcessExecution);
    log->logMessage("  totalProcessExecutions offset: %zu, value: %d",
                    offsetof(SystemParameters, totalProcessExecutions), p.totalProcessExecutions);
    log->logMessage("=======================================");
    return p;
}

// The parameter also binds to a temporary, for example one made from a string literal, and the
// stored pointer would then dangle once the call's statement ends. Changing the caller's string
// while the record is in use can invalidate it as well.
PipelineParameters createPipelineParameters(const std::string& effectName) {
    PipelineParameters p{};
    p.effectName = effectName.c_str();
    p.version = kPipelineVersion;
    Logger::getInstance()->logMessage("Created PipelineParameters with effect name: '%s'",
                                      effectName.c_str());
    return p;
}

// Entries follow a fixed order: the definition's inputs, the effect output, the pipeline outputs
// by number, then the accumulation buffers. With two inputs and every entry added, the effect
// output is at index 2 and pipeline output 0 at index 3. A transition gets its two clips and
// nothing else.
SourceConnections createSourceConnections(const KernelRecordState& state) {
    SourceConnections record{};
    Logger* log = Logger::getInstance();
    if (!state.boundToEffectInstance) {
        log->logMessage(LOG_ERROR, "Failed to cast to GenericEffect");
        return record;
    }

    bool found = false;
    // This branch returns before the definition's inputs, aux routing and frame buffers are looked
    // at. A clip without a texture gets an ERROR line and no entry, unlike a missing input further
    // down, which still gets one.
    if (state.transitionContext) {
        log->logMessage("Creating SourceConnections for TRANSITION context");
        for (const char* name : {kSourceFromClip, kSourceToClip}) {
            auto it = findIn(state.textures, name, found);
            if (found) {
                addSource(record, it->second, true, name, 0, 0);
                log->logMessage("Added %s texture to SourceConnections", name);
            } else {
                log->logMessage(LOG_ERROR, "%s texture not found for transition", name);
            }
        }
        return record;
    }

    // The reference needs an object that outlives the expression, hence the static. With no
    // definition the input loops do nothing, yet the effect and pipeline outputs are still added.
    static const std::vector<XMLEffectDefinition::InputDef> noInputs;
    const std::vector<XMLEffectDefinition::InputDef>& inputs =
        state.definition ? state.definition->getInputs() : noInputs;

    // Aux routing: the second input's texture feeds the source slot chosen by
    // auxInput2Feeds, unless an extra input (index 2 on) is connected itself.
    void* auxTexture = nullptr;
    // The pointer stays null both when the second input has no entry in the map and when its entry
    // is null; the routing below treats the two alike.
    if (inputs.size() > 1) {
        auto it = findIn(state.textures, inputs[1].name, found);
        if (found) auxTexture = it->second;
    }
    // One connected extra input is enough to turn aux routing off for the whole record, and every
    // input then takes the ordinary path.
    bool extraInputConnected = false;
    for (std::size_t j = 2; j < inputs.size(); ++j) {
        auto it = findIn(state.connections, inputs[j].name, found);
        if (found && it->second) extraInputConnected = true;
    }
    const bool auxRouting = state.auxRoutingActive && !extraInputConnected;

    auto defaultTextureOf = [&state](int kind) -> void* {
        return kind != 0 && state.defaultTexture ? state.defaultTexture(kind) : nullptr;
    };

    for (std::size_t j = 0; j < inputs.size(); ++j) {
        const XMLEffectDefinition::InputDef& input = inputs[j];
        const char* name = input.name.c_str();
        const int index = static_cast<int>(j);
        const int edgeMode = edgeModeCode(input.borderMode);
        const int noInputMode = XMLEffectDefinition::noInputModeToInt(input.noInputMode);

        // Input 0 is never rerouted. With four inputs and auxInput2Feeds at 2, inputs 1 and 3
        // become unconnected defaults, and input 2 carries input 1's texture as connected. With
        // auxInput2Feeds at 1, input 1 keeps its own texture.
        if (auxRouting && j >= 1) {
            if (index == state.auxInput2Feeds && auxTexture) {
                addSource(record, auxTexture, true, name, edgeMode, noInputMode);
                log->logMessage("Aux routing: '%s' (index %d) rebound from extra input (Input 2 feeds it)",
                                name, index);
            } else {
                // The entry is added even though the input is off, so that the inputs after it
                // keep their indexes. Any texture of its own that the input has is ignored here.
                addSource(record, defaultTextureOf(noInputMode), false, name, edgeMode, noInputMode);
                log->logMessage("Aux routing: '%s' (index %d) off (Input 2 feeds source %d)", name, index,
                                state.auxInput2Feeds);
            }
            continue;
        }

        auto texture = findIn(state.textures, input.name, found);
        if (found) {
            // This lookup overwrites `found`, so from here on it speaks of the connection and no
            // longer of the texture, whose iterator stays valid. An input with a texture but no
            // connection entry counts as connected.
            auto connection = findIn(state.connections, input.name, found);
            const bool connected = found ? connection->second : true;
            addSource(record, texture->second, connected, name, edgeMode, noInputMode);
        } else if (noInputMode != 0) {
            // A missing default is logged, but the entry is still added with a null texture and
            // marked unconnected.
            void* fallback = defaultTextureOf(noInputMode);
            log->logMessage("Using default texture for '%s' (mode=%d, isConnected=false)", name, noInputMode);
            if (!fallback) log->logMessage(LOG_ERROR, "Failed to get default texture for '%s'", name);
            addSource(record, fallback, false, name, edgeMode, noInputMode);
        } else {
            // An input whose noInputMode is 0 counts as required. It keeps its place with a null
            // texture, so the sources after it do not move forward.
            log->logMessage(LOG_ERROR, "Required input '%s' not connected", name);
            addSource(record, nullptr, false, name, edgeMode, noInputMode);
        }
    }

    // Frame buffers. Their names point at the texture map's keys, which live
    // as long as the map.
    auto addFrameBuffer = [&](const std::string& key, bool& added) {
        // Two answers come back: the return value says whether the key exists in the texture map,
        // `added` whether the record grew. They differ when the record does not take the entry.
        added = false;
        auto it = findIn(state.textures, key, found);
        if (!found) return false;
        const int before = record.sourceCount;
        // The name comes from the map's key and not from `key`, which in the loops below is a
        // local string that dies at the end of each round.
        addSource(record, it->second, true, it->first.c_str(), 0, 0);
        added = record.sourceCount > before;
        return true;
    };

    bool added = false;
    addFrameBuffer(kEffectOutput, added);
    if (added)
        log->logMessage("Phase 3a.5: Added effectOutput to SourceConnections at index %d",
                        record.sourceCount - 1);

    // The outputs are numbered without gaps, and the first missing key ends the loop: with outputs
    // 0, 1 and 3 in the map, 3 is not added. The test is on the key and not on `added`, so a
    // record that takes no more entries does not end it.
    for (int process = 0;; ++process) {
        const std::string key = kPipelineOutputPrefix + std::to_string(process);
        if (!addFrameBuffer(key, added)) break;
        if (added)
            log->logMessage("Phase 3a.5: Added %s to SourceConnections at index %d", key.c_str(),
                            record.sourceCount - 1);
    }

    if (state.definition) {
        // A buffer without a texture is skipped with no log line, and the buffers after it take
        // earlier indexes.
        for (const XMLEffectDefinition::AccumulationBufferDef& buffer :
             state.definition->getAccumulationBuffers()) {
            const std::string key = kAccumulationPrefix + buffer.name;
            if (addFrameBuffer(key, added) && added)
                log->logMessage("Added %s to SourceConnections at index %d", key.c_str(),
                                record.sourceCount - 1);
        }
    }

    log->logMessage(
        "SourceConnections complete - %d total sources (base inputs + pipeline outputs + accum buffers)",
        record.sourceCount);
    return record;
}

// Packs each kind of value into its own array in definition order; Double shares one with Float,
// and Int with Choice. Parameters Double, Int, Float, Bool land in floatParams[0], intParams[0],
// floatParams[1] and boolParams[0]. A parameter that yields no value takes no slot, so later ones
// of its kind move up. Scalars come from the state's value map, vectors and colors from a live
// read.
AnimatedParameters createAnimatedParameters(const KernelRecordState& state) {
    AnimatedParameters p{};
    if (!state.definition) return p;
    // Vector reads use the host's time in full double precision, unlike the blend and transition
    // reads, which take the time narrowed to float.
    const double time = state.renderArgs ? state.renderArgs->time : 0.0;
    Logger* log = Logger::getInstance();

    // A live vector read; false (after the ERROR line) when it failed.
    auto readVector = [&](const XMLEffectDefinition::ParameterDef& param, const char* kind,
                          std::array<double, 4>& out) {
        // An absent reader throws into this function's own handler, so it is logged in the same
        // way as a failed host read. The second handler covers exceptions not derived from
        // std::exception.
        try {
            if (!state.readVectorParameter) throw std::runtime_error("no host parameter reader");
            out = state.readVectorParameter(param, time);
            return true;
        } catch (const std::exception& e) {
            log->logMessage(LOG_ERROR, "Failed to fetch %s param %s: %s", kind, param.name.c_str(), e.what());
        } catch (...) {
            log->logMessage(LOG_ERROR, "Failed to fetch %s param %s: %s", kind, param.name.c_str(),
                            "unknown exception");
        }
        return false;
    };

    for (const XMLEffectDefinition::ParameterDef& param : state.definition->getParameters()) {
        // Fresh zeros for each parameter, so no component is carried over from the one before.
        std::array<double, 4> v{};
        const char* word = parameterTypeTraits(param.type).word;
        switch (param.type) {
            case ParameterType::Double:
            case ParameterType::Float:
            case ParameterType::Int:
            case ParameterType::Choice:
            case ParameterType::Bool: {
                bool found = false;
                auto value = findIn(state.values, param.name, found);
                // No entry in the value map means no slot and no log line.
                if (!found) break;
                if (param.type == ParameterType::Double || param.type == ParameterType::Float) {
                    // The count is both the next free index and the number stored, so it must be
                    // tested before the write. Values beyond the array's capacity are dropped
                    // without a log line.
                    if (p.floatCount < MAX_FLOAT_PARAMS)
                        p.floatParams[p.floatCount++] = static_cast<float>(value->second.asDouble());
                } else if (param.type == ParameterType::Bool) {
                    if (p.boolCount < MAX_BOOL_PARAMS)
                        p.boolParams[p.boolCount++] = value->second.asBool() ? 1 : 0;
                } else if (p.intCount < MAX_INT_PARAMS) {
                    p.intParams[p.intCount++] = value->second.asInt();
                }
                break;
            }
            case ParameterType::Vec2:
                // The order of the two tests matters: a full array skips the host read, and the
                // count goes up only after a successful read, so a failure leaves no half-filled
                // slot. The vector and color cases below work the same way.
                if (p.vec2Count < MAX_VEC2_PARAMS && readVector(param, word, v)) {
                    float* slot = p.vec2Params[p.vec2Count++];
                    for (int c = 0; c < 2; ++c) slot[c] = static_cast<float>(v[c]);
                }
                break;
            case ParameterType::Vec3:
                if (p.vec3Count < MAX_VEC3_PARAMS && readVector(param, word, v)) {
                    float* slot = p.vec3Params[p.vec3Count++];
                    for (int c = 0; c < 3; ++c) slot[c] = static_cast<float>(v[c]);
                }
                break;
            case ParameterType::Color:
                if (p.colorCount < MAX_COLOR_PARAMS && readVector(param, word, v)) {
                    float* slot = p.colorParams[p.colorCount++];
                    for (int c = 0; c < 3; ++c) slot[c] = static_cast<float>(v[c]);
                }
                break;
            case ParameterType::ColorRGBA:
                if (p.colorRGBACount < MAX_COLOR_RGBA_PARAMS && readVector(param, word, v)) {
                    float* slot = p.colorRGBAParams[p.colorRGBACount++];
                    for (int c = 0; c < 4; ++c) slot[c] = static_cast<float>(v[c]);
                }
                break;
            // The types are listed one by one with no default label, so a compiler that checks
            // enum switches can point here when a new type is added.
            case ParameterType::String:
            case ParameterType::Vec4:
            case ParameterType::FilePath:
            case ParameterType::PushButton:
            case ParameterType::Curve:
            case ParameterType::Unsupported:
                break;  // no slot of the record carries these
        }
    }
    return p;
}

// The parameter is fetched by name on each call, so nothing is cached between reads. Components
// that a type does not have keep their zero.
std::function<std::array<double, 4>(const XMLEffectDefinition::ParameterDef&, double)>
hostVectorParameterReader(const OFX::ParamSet& effect) {
    return [&effect](const XMLEffectDefinition::ParameterDef& param, double time) {
        std::array<double, 4> v{};
        switch (param.type) {
            case ParameterType::Vec2:
                effect.fetchDouble2DParam(param.name)->getValueAtTime(time, v[0], v[1]);
                break;
            case ParameterType::Vec3:
                effect.fetchDouble3DParam(param.name)->getValueAtTime(time, v[0], v[1], v[2]);
                break;
            case ParameterType::Color:
                effect.fetchRGBParam(param.name)->getValueAtTime(time, v[0], v[1], v[2]);
                break;
            case ParameterType::ColorRGBA:
                effect.fetchRGBAParam(param.name)->getValueAtTime(time, v[0], v[1], v[2], v[3]);
                break;
            // createAnimatedParameters asks only for the four types above. For any other caller
            // the exception derives from std::exception, so its text can be logged as a failed
            // read.
            default:
                throw std::invalid_argument("not a vector parameter: " + param.typeWord);
        }
        return v;
    };
}

// An effect without the parameter makes the fetch throw. That becomes nullopt here, and
// createSystemParameters then keeps its blend of 1.0.
std::function<std::optional<double>(double)> hostBlendReader(const OFX::ParamSet& effect) {
    return [&effect](double time) -> std::optional<double> {
        try {
            return effect.fetchDoubleParam(FrameworkKeys::kBlend)->getValueAtTime(time);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
}
