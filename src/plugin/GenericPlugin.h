#pragma once

class GenericEffectFactory;

namespace GenericPlugin {

// The plug-in's one factory: null until the support library has called
// OFX::Plugin::getPluginIDs, then the same object until the process ends.
GenericEffectFactory* factory();

}  // namespace GenericPlugin
