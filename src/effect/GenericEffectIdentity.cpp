// Identity (pass-through) answers and clip preferences of the instance.

#include <map>
#include <string>

#include "common/Logger.h"
#include "effect/GenericEffect.h"

namespace {

Logger& log() {
    return *Logger::getInstance();
}

using Comparison = bool (*)(double value, double limit);

// The identity operators by their definition text; IEEE comparisons, so a NaN
// never satisfies "equal" and always satisfies "notEqual".
const std::map<std::string, Comparison>& identityOperators() {
    static const std::map<std::string, Comparison> operators = {
        {"lessEqual", [](double v, double limit) { return v <= limit; }},
        {"equal", [](double v, double limit) { return v == limit; }},
        {"lessThan", [](double v, double limit) { return v < limit; }},
        {"greaterThan", [](double v, double limit) { return v > limit; }},
        {"greaterEqual", [](double v, double limit) { return v >= limit; }},
        {"notEqual", [](double v, double limit) { return v != limit; }},
    };
    return operators;
}

}  // namespace

bool GenericEffect::isIdentity(const OFX::IsIdentityArguments& args, OFX::Clip*& identityClip,
                               double& identityTime) {
    bool needFetch = false;
    {
        std::lock_guard<std::mutex> lock(paramMutex);
        needFetch = params.empty();
    }
    if (needFetch) fetchParametersLazily();

    for (const XMLEffectDefinition::IdentityConditionDef& condition : definition.getIdentityConditions()) {
        if (!evaluateIdentityCondition(condition, args.time) || definition.getInputs().empty()) continue;
        {
            std::lock_guard<std::mutex> lock(paramMutex);
            auto it = clips.find(definition.getInputs().front().name);
            // No clip under the first input's name (the transition context):
            // the support library reports a null clip as no identity.
            identityClip = it == clips.end() ? nullptr : it->second;
        }
        identityTime = args.time;
        log().logMessage(LOG_DEBUG, "Identity condition met");
        return true;
    }
    return false;
}

bool GenericEffect::evaluateIdentityCondition(const XMLEffectDefinition::IdentityConditionDef& condition,
                                              double time) {
    const double value = getParameterValue(condition.parameter, time).asDouble();
    auto it = identityOperators().find(condition.op);
    if (it == identityOperators().end()) {
        log().logMessage(LOG_DEBUG, "WARNING: Unknown identity operator: %s", condition.op.c_str());
        return false;
    }
    return it->second(value, condition.value);
}

void GenericEffect::getClipPreferences(OFX::ClipPreferencesSetter& clipPreferences) {
    clipPreferences.setOutputFrameVarying(definition.isFrameVarying());
}
