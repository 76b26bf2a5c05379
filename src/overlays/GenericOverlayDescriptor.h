#pragma once

// How the overlays reach the host's viewer: the process-wide registry that
// carries the definition's overlays from describe to the interacts, the
// descriptor that describe attaches, and the interact the host creates for
// every effect instance it shows.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ForkSafeMutex.h"
#include "definition/XMLEffectDefinition.h"
#include "ofxsImageEffect.h"
#include "ofxsInteract.h"

namespace OFX {

class OverlayManager;

/** The overlay lists registered at describe, by effect name. The host
 *  creates an interact with nothing but its handle and the effect instance,
 *  so describe leaves the definition's overlays here for the interacts.
 *
 *  Threads: every operation takes the registry's mutex, since a host may
 *  describe (write) on one thread while interacts draw (read) on another. A
 *  registered list is immutable and shared: a later registration under the
 *  same name replaces the entry but never frees a list a reader still holds. */
class OverlayDefinitionRegistry {
  public:
    struct OverlayConfig {
        std::vector<XMLEffectDefinition::OverlayDef> overlays;
        XMLEffectDefinition::OverlayCoordSystem coordSystem = XMLEffectDefinition::COORD_UV;
    };

    /** The single registry, made while the library loads and kept until the
     *  process ends. */
    static OverlayDefinitionRegistry& getInstance();

    /** Stores copies of overlays under effectName, replacing an earlier entry. */
    void registerOverlays(const std::string& effectName,
                          const std::vector<XMLEffectDefinition::OverlayDef>& overlays,
                          XMLEffectDefinition::OverlayCoordSystem coordSystem);
    /** The list registered under effectName; null when there is none. */
    std::shared_ptr<const std::vector<XMLEffectDefinition::OverlayDef>> getOverlays(
        const std::string& effectName) const;
    /** The coordinate system registered under effectName; COORD_UV when none. */
    XMLEffectDefinition::OverlayCoordSystem getCoordSystem(const std::string& effectName) const;
    void setActiveEffect(const std::string& effectName);
    std::string getActiveEffect() const;

  private:
    OverlayDefinitionRegistry() = default;

    mutable ForkSafeMutex mutex{LockRank::OverlayRegistry};  // guards configs and activeEffect
    std::map<std::string, std::shared_ptr<const OverlayConfig>> configs;
    std::string activeEffect;  // the effect whose overlays new interacts use
};

class GenericOverlayInteract;

/** Describe attaches this for effects with overlays or an audio-reactive section. */
class GenericOverlayDescriptor
    : public DefaultEffectOverlayDescriptor<GenericOverlayDescriptor, GenericOverlayInteract> {};

/** The interact of the definition's overlays, the audio monitor clicks and
 *  the tap keys. The overlay manager is made at the first draw from the
 *  registry's active effect; before that every pen and key event is left to
 *  the host. When the effect is destroyed before the interact, the manager
 *  goes with it (a drag in progress dropped, its edit block left to the
 *  host) and the interact keeps nothing of the effect. Host interact thread
 *  only. */
class GenericOverlayInteract : public OverlayInteract {
  public:
    GenericOverlayInteract(OfxInteractHandle handle, ImageEffect* effect);
    ~GenericOverlayInteract() override;

    bool draw(const DrawArgs& args) override;
    bool penMotion(const PenArgs& args) override;
    bool penDown(const PenArgs& args) override;
    bool penUp(const PenArgs& args) override;
    bool keyDown(const KeyArgs& args) override;
    bool keyUp(const KeyArgs& args) override;
    bool keyRepeat(const KeyArgs& args) override;
    /** Ends a drag in progress: its pen up will not come. */
    void loseFocus(const FocusArgs& args) override;

  protected:
    void effectDetached() override;

  private:
    // Null until the first draw finds a registered list, and again once the
    // effect is gone.
    std::unique_ptr<OverlayManager> manager;
    ImageEffect* effect;  // borrowed; null once the effect is destroyed
};

}  // namespace OFX
