// The audio step of a render: the analysis, its modulation of the render's
// values and the render's audio monitor record.

#include "effect/GenericEffect.h"

void GenericEffect::applyRenderAudio(ValueMap& /*values*/, double /*time*/,
                                     AudioVisualizerData& /*monitor*/) {
    if (!definition.hasAudioReactive()) return;
    if (!getAudioCache()) return;
}
