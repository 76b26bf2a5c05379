/*
 * Keeps a map from effect name to definition pointer behind one mutex, which each access to the
 * map holds. Lookups hand out the stored pointer itself, so a caller goes on using it after the
 * lock is released and depends on the definition staying alive.
 */
#include "definition/EffectDefinitionRegistry.h"

#include "common/ForkSafeMutex.h"
#include "common/Logger.h"

#include <mutex>
#include <unordered_map>

namespace {

// Effect name to non-owning definition pointer; guarded by g_registryMutex.
std::unordered_map<std::string, const XMLEffectDefinition*> g_definitions;
ForkSafeMutex g_registryMutex{LockRank::DefinitionRegistry};

}  // namespace

void EffectDefinitionRegistry::registerDefinition(const std::string& name,
                                                  const XMLEffectDefinition* definition) {
    // Rejected before the lock is taken, so an existing entry under this name survives a null
    // registration.
    if (!definition) {
        Logger::getInstance()->logMessage(
            LOG_ERROR, "EffectDefinitionRegistry::registerDefinition called with null definition for %s",
            name.c_str());
        return;
    }
    std::lock_guard<ForkSafeMutex> lock(g_registryMutex);
    g_definitions[name] = definition;
    Logger::getInstance()->logMessage(LOG_DEBUG, "EffectDefinitionRegistry registered definition for '%s'",
                                      name.c_str());
}

const XMLEffectDefinition* EffectDefinitionRegistry::getDefinition(const std::string& name) {
    std::lock_guard<ForkSafeMutex> lock(g_registryMutex);
    const auto found = g_definitions.find(name);
    // Uses find rather than operator[], which would insert a null entry for an unknown name.
    return found == g_definitions.end() ? nullptr : found->second;
}

void EffectDefinitionRegistry::clear() {
    std::lock_guard<ForkSafeMutex> lock(g_registryMutex);
    g_definitions.clear();
}
