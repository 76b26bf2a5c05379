#pragma once

#include <string>

class XMLEffectDefinition;

// The process-wide table from effect name to the factory's parsed definition.
// Static operations only; every one is thread-safe (the registry's mutex is
// taken before the logger's, never the reverse). The pointers do not own:
// the factory owns its definition and keeps it until the process ends.
class EffectDefinitionRegistry {
  public:
    // Stores definition under name, replacing an earlier entry. A null
    // definition is logged at ERROR and not stored.
    static void registerDefinition(const std::string& name, const XMLEffectDefinition* definition);
    // The definition stored under name, or null.
    static const XMLEffectDefinition* getDefinition(const std::string& name);
    // Forgets every entry; the definitions themselves are not touched.
    static void clear();
};
