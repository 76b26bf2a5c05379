#include "plugin/GenericEffectFactory.h"

// The audio-reactive parameter set (monitor switches, analysis controls, tap
// tracks, routing slots). This build has no audio subsystem: it defines
// nothing, in either layout.
void GenericEffectFactory::createAudioReactiveParams(OFX::ImageEffectDescriptor& /*desc*/,
                                                     const XMLEffectDefinition& /*def*/, PageMap& /*pages*/,
                                                     OFX::PageParamDescriptor* /*page*/) {}
