/*
 * Keeps overlay lists by effect name and turns the host's viewer events into calls on an overlay
 * manager. An interact starts with no manager; a draw reads the active effect name, looks up its
 * list and builds the manager from it, so both must be registered before a draw can show anything.
 * From then on the interact only forwards draw, pen, key and focus events and hands back the
 * manager's answer. The registry is shared by the whole process and locked inside each operation,
 * while the manager belongs to one interact.
 */
#include "overlays/GenericOverlayDescriptor.h"

#include "common/Logger.h"
#include "overlays/OverlayManager.h"

namespace OFX {

namespace {

Logger& log() {
    return *Logger::getInstance();
}

}  // namespace

// --- Registry -----------------------------------------------------------------

OverlayDefinitionRegistry& OverlayDefinitionRegistry::getInstance() {
    // The language runs this initialisation once, even when several threads make the first call
    // together.
    static OverlayDefinitionRegistry registry;
    return registry;
}

namespace {
// The registry holds a fork-safe lock: it is made while the library loads.
[[maybe_unused]] OverlayDefinitionRegistry& g_registryAtLoad = OverlayDefinitionRegistry::getInstance();
}  // namespace

void OverlayDefinitionRegistry::registerOverlays(const std::string& effectName,
                                                 const std::vector<XMLEffectDefinition::OverlayDef>& overlays,
                                                 XMLEffectDefinition::OverlayCoordSystem coordSystem) {
    // The entry is filled before the lock is taken, so copying a long list does not hold up
    // readers. It becomes const once it is in the map; a new registration must build a new entry
    // rather than edit this one.
    auto config = std::make_shared<OverlayConfig>();
    config->overlays = overlays;
    config->coordSystem = coordSystem;
    {
        std::lock_guard<ForkSafeMutex> lock(mutex);
        configs[effectName] = std::move(config);
    }
    // The lock's scope has ended by now, so the logger is not called while the registry is held.
    log().logMessage(LOG_INFO, "Registered %zu overlays for effect '%s' (coordSystem=%d)", overlays.size(),
                     effectName.c_str(), static_cast<int>(coordSystem));
}

std::shared_ptr<const std::vector<XMLEffectDefinition::OverlayDef>> OverlayDefinitionRegistry::getOverlays(
    const std::string& effectName) const {
    std::lock_guard<ForkSafeMutex> lock(mutex);
    const auto found = configs.find(effectName);
    // Null means that nothing was registered under the name; a registered but empty list gives a
    // non-null pointer to an empty vector.
    if (found == configs.end()) return nullptr;
    // Shares ownership of the whole entry, so the list outlives a replacement.
    return std::shared_ptr<const std::vector<XMLEffectDefinition::OverlayDef>>(found->second,
                                                                               &found->second->overlays);
}

XMLEffectDefinition::OverlayCoordSystem OverlayDefinitionRegistry::getCoordSystem(
    const std::string& effectName) const {
    std::lock_guard<ForkSafeMutex> lock(mutex);
    const auto found = configs.find(effectName);
    return found == configs.end() ? XMLEffectDefinition::COORD_UV : found->second->coordSystem;
}

void OverlayDefinitionRegistry::setActiveEffect(const std::string& effectName) {
    std::lock_guard<ForkSafeMutex> lock(mutex);
    activeEffect = effectName;
}

std::string OverlayDefinitionRegistry::getActiveEffect() const {
    std::lock_guard<ForkSafeMutex> lock(mutex);
    return activeEffect;
}

// --- Generic interact -----------------------------------------------------------

GenericOverlayInteract::GenericOverlayInteract(OfxInteractHandle handle, ImageEffect* effectInstance)
    : OverlayInteract(handle), effect(effectInstance) {
    log().logMessage(LOG_INFO, "GenericOverlayInteract constructor");
}

GenericOverlayInteract::~GenericOverlayInteract() {
    log().logMessage(LOG_INFO, "GenericOverlayInteract destructor");
}

void GenericOverlayInteract::effectDetached() {
    // Cleared before the early return, because draw builds a manager whenever it has an effect and
    // no manager. A draw that arrives after the effect is gone therefore returns false.
    effect = nullptr;
    if (!manager) return;
    // The manager must let go of the effect before reset destroys it, since its destruction would
    // otherwise start with the effect still attached.
    manager->forgetEffect();
    manager.reset();
}

bool GenericOverlayInteract::draw(const DrawArgs& args) {
    // Once built, the manager is kept: a later registration or change of active effect does not
    // reach this interact.
    if (!manager && effect) {
        OverlayDefinitionRegistry& registry = OverlayDefinitionRegistry::getInstance();
        const std::string effectName = registry.getActiveEffect();
        // The local shared pointer keeps the list alive through the constructor call below, even
        // if the name is registered again meanwhile.
        const auto overlays = registry.getOverlays(effectName);
        if (overlays) {
            const XMLEffectDefinition::OverlayCoordSystem coordSystem = registry.getCoordSystem(effectName);
            manager = std::make_unique<OverlayManager>(effect, *overlays, coordSystem);
            log().logMessage(LOG_INFO, "Created OverlayManager with %zu overlay definitions (coordSystem=%d)",
                             overlays->size(), static_cast<int>(coordSystem));
        } else {
            // The manager stays null here, so the next draw repeats the lookup and can still
            // succeed after a later registration.
            log().logMessage(LOG_INFO, "No overlay definitions found for effect '%s'", effectName.c_str());
        }
    }
    return manager ? manager->draw(args) : false;
}

bool GenericOverlayInteract::penMotion(const PenArgs& args) {
    // Pen and key events never build the manager themselves; false reports the event as not
    // consumed.
    return manager ? manager->penMotion(args) : false;
}

bool GenericOverlayInteract::penDown(const PenArgs& args) {
    return manager ? manager->penDown(args) : false;
}

bool GenericOverlayInteract::penUp(const PenArgs& args) {
    return manager ? manager->penUp(args) : false;
}

bool GenericOverlayInteract::keyDown(const KeyArgs& args) {
    return manager ? manager->keyDown(args) : false;
}

bool GenericOverlayInteract::keyUp(const KeyArgs& args) {
    return manager ? manager->keyUp(args) : false;
}

bool GenericOverlayInteract::keyRepeat(const KeyArgs& args) {
    return manager ? manager->keyRepeat(args) : false;
}

void GenericOverlayInteract::loseFocus(const FocusArgs&) {
    if (manager) manager->loseFocus();
}

}  // namespace OFX
