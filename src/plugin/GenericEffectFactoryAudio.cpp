#include "plugin/GenericEffectFactory.h"

// Extension point of the audio subsystem: the audio-reactive parameter set
// (monitor switches, analysis controls, tap tracks, routing slots). Until the
// audio subsystem is built it defines nothing.
void GenericEffectFactory::createAudioReactiveParams(OFX::ImageEffectDescriptor& /*desc*/,
                                                     const XMLEffectDefinition& /*def*/, PageMap& /*pages*/,
                                                     OFX::PageParamDescriptor* /*page*/) {}
