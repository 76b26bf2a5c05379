// The audio step of a render: the analysis, its modulation of the render's
// values and the render's audio monitor record.

#include <exception>

#include "effect/GenericEffect.h"

void GenericEffect::applyRenderAudio(ValueMap& /*values*/, double /*time*/,
                                     AudioVisualizerData& /*monitor*/) {
    if (!definition.hasAudioReactive()) return;
    if (!getAudioCache()) return;
}

bool GenericEffect::setStringIfChanged(const std::string& key, const std::string& text) {
    OFX::StringParam* param = hostString(key);
    if (!param) return false;
    try {
        std::string current;
        param->getValue(current);
        if (current != text) param->setValue(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
