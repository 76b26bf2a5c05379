// The instance's lazy parameter fetch and the readers of parameter values at
// render and identity time.

#include <cmath>
#include <string>

#include "common/FrameworkKeys.h"
#include "common/Logger.h"
#include "effect/GenericEffect.h"

namespace {

Logger& log() {
    return *Logger::getInstance();
}

using FetchKind = OfxParamKind;

// Whether the instance fetches definition parameters of a host kind. A
// curve's parametric parameter is not fetched: nothing reads it at render or
// identity time.
bool isFetched(FetchKind kind) {
    // The switch has no default and names each kind, so a compiler that warns about unhandled
    // enumerators can point here when a kind is added.
    switch (kind) {
        case FetchKind::Double:
        case FetchKind::Int:
        case FetchKind::Boolean:
        case FetchKind::String:
        case FetchKind::Choice:
        case FetchKind::RGB:
        case FetchKind::Double2D:
        case FetchKind::Double3D:
        case FetchKind::RGBA:
        case FetchKind::PushButton:
            return true;
        case FetchKind::Parametric:
        case FetchKind::None:
            break;
    }
    return false;
}

// The handle of a fetched kind; null for a kind that is not fetched.
OFX::Param* fetchAs(const OFX::ParamSet& set, FetchKind kind, const std::string& key) {
    // The cases must match those isFetched accepts. A kind accepted there but missing here would
    // come back as null, and fetchParametersLazily would leave it out of the map without a log
    // line.
    switch (kind) {
        case FetchKind::Double:
            return set.fetchDoubleParam(key);
        case FetchKind::Int:
            return set.fetchIntParam(key);
        case FetchKind::Boolean:
            return set.fetchBooleanParam(key);
        case FetchKind::String:
            return set.fetchStringParam(key);
        case FetchKind::Choice:
            return set.fetchChoiceParam(key);
        case FetchKind::RGB:
            return set.fetchRGBParam(key);
        case FetchKind::Double2D:
            return set.fetchDouble2DParam(key);
        case FetchKind::Double3D:
            return set.fetchDouble3DParam(key);
        case FetchKind::RGBA:
            return set.fetchRGBAParam(key);
        case FetchKind::PushButton:
            return set.fetchPushButtonParam(key);
        case FetchKind::Parametric:
        case FetchKind::None:
            break;
    }
    return nullptr;
}

// The type word that a failed fetch names: a float parameter is fetched, and
// named, as a double.
const char* fetchFailureWord(ParameterType type) {
    return parameterTypeTraits(type == ParameterType::Float ? ParameterType::Double : type).word;
}

// Audio controls of the whole effect, fetched when present (no line when not).
struct KeyedFetch {
    // For the slot table this is only the stem of the parameter name; fetchParametersLazily
    // appends the slot suffix.
    const char* key;
    FetchKind kind;
};

constexpr KeyedFetch kAudioGlobalParams[] = {
    {FrameworkKeys::kAudioFile, FetchKind::String},
    {FrameworkKeys::kAudioTimelineOffset, FetchKind::Int},
    {FrameworkKeys::kAudioShowMonitor, FetchKind::Boolean},
    {FrameworkKeys::kAudioMuteAll, FetchKind::Boolean},
};

// The 18 parameters of one audio slot, in fetch order; each key takes "_"
// and the slot number from 1.
constexpr KeyedFetch kAudioSlotParams[] = {
    {FrameworkKeys::kAudioStem, FetchKind::Choice},
    {FrameworkKeys::kAudioSource, FetchKind::Choice},
    {FrameworkKeys::kAudioTarget, FetchKind::Choice},
    {FrameworkKeys::kAudioOperator, FetchKind::Choice},
    {FrameworkKeys::kAudioAmplitude, FetchKind::Double},
    {FrameworkKeys::kAudioOffset, FetchKind::Double},
    {FrameworkKeys::kAudioDelay, FetchKind::Double},
    {FrameworkKeys::kAudioThreshold, FetchKind::Double},
    {FrameworkKeys::kAudioSmoothing, FetchKind::Double},
    {FrameworkKeys::kAudioMute, FetchKind::Boolean},
    {FrameworkKeys::kAudioAutolevel, FetchKind::Boolean},
    {FrameworkKeys::kAudioAutolevelWindow, FetchKind::Double},
    {FrameworkKeys::kAudioEnvelope, FetchKind::Boolean},
    {FrameworkKeys::kAudioAttack, FetchKind::Double},
    {FrameworkKeys::kAudioDecay, FetchKind::Double},
    {FrameworkKeys::kAudioSpringEnable, FetchKind::Boolean},
    {FrameworkKeys::kAudioSpring, FetchKind::Double},
    {FrameworkKeys::kAudioDamping, FetchKind::Double},
};

}  // namespace

// Fills params with the handles that the value readers look up. The mutex is not recursive and
// stays locked for the whole fetch, so the caller must have released it, as isIdentity does after
// testing for an empty map. Two threads that both saw the map empty may both come here; the second
// one stores the same keys again.
void GenericEffect::fetchParametersLazily() {
    std::lock_guard<std::mutex> lock(paramMutex);
    log().logMessage(LOG_DEBUG, "Fetching parameters lazily");

    // Stores a fetched handle; the support library throws rather than
    // returning null, but a null is never stored.
    auto store = [this](const std::string& key, OFX::Param* param) {
        if (param) params[key] = param;
    };

    // Definition parameters go in first. A framework fetch further down that succeeds under the
    // same key replaces the handle stored here, which is why getParameterValue checks the handle's
    // class before reading it.
    for (const XMLEffectDefinition::ParameterDef& def : definition.getParameters()) {
        const FetchKind kind = parameterTypeTraits(def.type).ofxKind;
        // A kind skipped here gets no entry from this loop, so getParameterValue answers for it
        // with its "not found" path unless a framework control has the same name.
        if (!isFetched(kind)) {
            log().logMessage(LOG_ERROR, "Unsupported parameter type: %s", def.typeWord.c_str());
            continue;
        }
        // The try sits inside the loop so that one parameter the host refuses costs only its own
        // entry and the rest are still fetched.
        try {
            store(def.name, fetchAs(*this, kind, def.name));
        } catch (const std::exception& e) {
            log().logMessage(LOG_ERROR, "Failed to fetch %s param %s: %s", fetchFailureWord(def.type),
                             def.name.c_str(), e.what());
        }
    }

    // The preset controls are fetched for each effect, with or without audio, and each in its own
    // try so that one missing control does not hide the others.
    try {
        store(FrameworkKeys::kPresetList, fetchChoiceParam(FrameworkKeys::kPresetList));
    } catch (const std::exception& e) {
        log().logMessage(LOG_ERROR, "Failed to fetch preset_list: %s", e.what());
    }
    try {
        store(FrameworkKeys::kFactoryPresetList, fetchChoiceParam(FrameworkKeys::kFactoryPresetList));
    } catch (const std::exception& e) {
        log().logMessage(LOG_ERROR, "Failed to fetch factory_preset_list: %s", e.what());
    }
    try {
        OFX::StringParam* presetName = fetchStringParam(FrameworkKeys::kPresetName);
        // The store lambda drops a null by itself; the test is made here so that the success line
        // is logged only for a real handle.
        if (presetName) {
            store(FrameworkKeys::kPresetName, presetName);
            log().logMessage(LOG_INFO, "Successfully fetched preset_name parameter");
        } else {
            log().logMessage(LOG_ERROR, "fetchStringParam('preset_name') returned null");
        }
    } catch (const std::exception& e) {
        log().logMessage(LOG_ERROR, "Failed to fetch preset_name: %s", e.what());
    }
    // A missing button is logged at debug level, unlike the menus and the name field above, whose
    // failures are errors.
    for (const char* button :
         {FrameworkKeys::kLoadPreset, FrameworkKeys::kDeletePreset, FrameworkKeys::kSavePreset}) {
        try {
            store(button, fetchPushButtonParam(button));
        } catch (const std::exception& e) {
            log().logMessage(LOG_DEBUG, "Failed to fetch %s: %s", button, e.what());
        }
    }

    if (definition.hasAudioReactive()) {
        // The effect-wide audio controls: a host without one of them (the
        // reduced set when the tool is not installed) is not worth a line.
        auto fetchQuietly = [&](const std::string& key, FetchKind kind) {
            try {
                store(key, fetchAs(*this, kind, key));
            } catch (const std::exception&) {
            }
        };
        for (const KeyedFetch& entry : kAudioGlobalParams) fetchQuietly(entry.key, entry.kind);
        // The number follows the prefix directly and starts at 1, whereas recordTapLivePress
        // counts its tap index from 0.
        for (int track = 1; track <= FrameworkKeys::kAudioTapTrackCount; ++track)
            fetchQuietly(FrameworkKeys::kAudioTapTrackPrefix + std::to_string(track), FetchKind::Double);
        fetchQuietly(FrameworkKeys::kStemModel, FetchKind::Choice);
        fetchQuietly(FrameworkKeys::kAudioStatus, FetchKind::String);

        const int slots = definition.getAudioReactive().slots;
        for (int slot = 1; slot <= slots; ++slot) {
            const std::string suffix = "_" + std::to_string(slot);
            // One try covers the whole slot: the first key that throws ends that slot, the keys
            // before it stay stored, and the loop goes on to the next slot. If the third key of
            // slot 2 throws, its first two handles remain, the other 15 are not tried, and slot 3
            // is still fetched.
            try {
                for (const KeyedFetch& entry : kAudioSlotParams) {
                    const std::string key = entry.key + suffix;
                    store(key, fetchAs(*this, entry.kind, key));
                }
            } catch (const std::exception& e) {
                log().logMessage(LOG_ERROR, "Failed to fetch audio slot %d params: %s", slot, e.what());
            }
        }
        // The number is the slot count of the definition, not of the slots that were fetched
        // without failure.
        log().logMessage(LOG_INFO, "Fetched audio reactive params (%d slots)", slots);
    }

    // The map's size counts distinct stored keys: a failed fetch adds nothing, and a key stored
    // twice counts once.
    log().logMessage(LOG_DEBUG, "Fetched %d parameters (including framework params)",
                     static_cast<int>(params.size()));
}

// Looks the handle up under paramMutex but reads the value after releasing it, so the host call
// runs without the lock. It does not fetch: a name asked for before fetchParametersLazily has run
// is reported as not found. On each failure path the caller gets a default-constructed
// ParameterValue and a log line, not an exception raised here.
ParameterValue GenericEffect::getParameterValue(const std::string& paramName, double time) {
    OFX::Param* param = nullptr;
    {
        std::lock_guard<std::mutex> lock(paramMutex);
        auto it = params.find(paramName);
        if (it != params.end()) param = it->second;
    }
    if (!param) {
        log().logMessage(LOG_ERROR, "Parameter %s not found", paramName.c_str());
        return ParameterValue();
    }

    const XMLEffectDefinition::ParameterDef& def = definition.getParameter(paramName);
    // The handle is read through the kind its definition type names. A key
    // that a framework fetch of another kind holds (a definition parameter
    // named like a framework control) has no reader of that kind.
    switch (def.type) {
        // Both types share a reader because a float parameter is fetched as a double.
        case ParameterType::Double:
        case ParameterType::Float:
            // The pointer form of dynamic_cast gives null for a handle of another class, and the
            // break then leads to the mismatch error after the switch. The other cases rely on the
            // same pattern.
            if (auto* p = dynamic_cast<OFX::DoubleParam*>(param))
                return ParameterValue(p->getValueAtTime(time));
            break;
        case ParameterType::Int:
            if (auto* p = dynamic_cast<OFX::IntParam*>(param)) return ParameterValue(p->getValueAtTime(time));
            break;
        // The value of a choice is the index of the selected option, not its label.
        case ParameterType::Choice:
            if (auto* p = dynamic_cast<OFX::ChoiceParam*>(param))
                return ParameterValue(p->getValueAtTime(time));
            break;
        case ParameterType::Bool:
            if (auto* p = dynamic_cast<OFX::BooleanParam*>(param))
                return ParameterValue(p->getValueAtTime(time));
            break;
        case ParameterType::String:
            if (auto* p = dynamic_cast<OFX::StringParam*>(param))
                return ParameterValue(p->getValueAtTime(time));
            break;
        case ParameterType::Vec2:
            if (auto* p = dynamic_cast<OFX::Double2DParam*>(param)) {
                const OfxPointD v = p->getValueAtTime(time);
                return ParameterValue(v.x, v.y);
            }
            break;
        case ParameterType::Vec3:
            if (auto* p = dynamic_cast<OFX::Double3DParam*>(param)) {
                const Ofx3DPointD v = p->getValueAtTime(time);
                return ParameterValue(v.x, v.y, v.z);
            }
            break;
        case ParameterType::Color:
            // A colour is passed on as three plain doubles, just as a Vec3 is, so the caller must
            // know from the definition which of the two it holds.
            if (auto* p = dynamic_cast<OFX::RGBParam*>(param)) {
                const OfxRGBColourD v = p->getValueAtTime(time);
                return ParameterValue(v.r, v.g, v.b);
            }
            break;
        case ParameterType::ColorRGBA:
            if (auto* p = dynamic_cast<OFX::RGBAParam*>(param)) {
                const OfxRGBAColourD v = p->getValueAtTime(time);
                return ParameterValue(v.r, v.g, v.b, v.a);
            }
            break;
        // Types without a value reader.
        case ParameterType::FilePath:
        case ParameterType::Vec4:
        case ParameterType::PushButton:
        case ParameterType::Curve:
        case ParameterType::Unsupported:
            log().logMessage(LOG_ERROR, "Unsupported parameter type: %s", def.typeWord.c_str());
            return ParameterValue();
    }
    // Reached only by a break above, that is, when a handle exists but is not of the class its
    // definition type calls for.
    log().logMessage(LOG_ERROR, "Parameter %s is not of its definition type %s", paramName.c_str(),
                     def.typeWord.c_str());
    return ParameterValue();
}

// Reads a parameter as a count that is at least 1, whatever goes wrong. Unlike getParameterValue
// it goes by the class of the stored handle and not by the definition, so it also works for
// framework keys. paramMutex stays locked during the value read, so the caller must not hold it.
int GenericEffect::getIntParameter(const std::string& paramName, double time) {
    std::lock_guard<std::mutex> lock(paramMutex);
    auto it = params.find(paramName);
    if (it == params.end()) {
        log().logMessage(LOG_ERROR, "Dynamic execution parameter not found: %s, defaulting to 1",
                         paramName.c_str());
        return 1;
    }
    int result = 1;
    // Only int and double handles are converted. A choice or boolean handle falls to the last
    // branch and yields 1, even though its value could be read as a number.
    if (auto* intParam = dynamic_cast<OFX::IntParam*>(it->second)) {
        result = intParam->getValueAtTime(time);
    } else if (auto* doubleParam = dynamic_cast<OFX::DoubleParam*>(it->second)) {
        // A value of 3.9 becomes 3. A value of 0.7 becomes 0, and so does NaN; the clamp below
        // then raises both to 1.
        const double value = doubleParam->getValueAtTime(time);
        // Truncation toward zero with a defined result for NaN (0) and for
        // values beyond int (the nearest int limit).
        result = ParameterValue(value).asInt();
        log().logMessage(LOG_DEBUG, "Parameter %s is double/float (%.2f), converting to int (%d)",
                         paramName.c_str(), value, result);
    } else {
        log().logMessage(LOG_ERROR, "Parameter %s is not int/float/double type, defaulting to 1",
                         paramName.c_str());
        return 1;
    }
    // Zero and negative values are normal input here, hence the debug level: -5 gives 1, while 1
    // and above pass unchanged.
    if (result < 1) {
        log().logMessage(LOG_DEBUG, "Parameter %s has value %d < 1, clamping to 1", paramName.c_str(),
                         result);
        return 1;
    }
    return result;
}

// An instance without a transition parameter reports a progress of 0.0 at any time.
double GenericEffect::getTransitionProgress(double time) const {
    return transitionParam ? transitionParam->getValueAtTime(time) : 0.0;
}
