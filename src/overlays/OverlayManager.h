#pragma once

// Drives the definition's overlays as a set for the generic interact, and
// carries the two audio features that live in the viewer: clicks on the
// audio monitor panel that the final-processing kernel draws over the image
// (they select stems, analysis channels and routes), and the tap keys 1 to 4
// and F1 to F4, which keyframe the audio tap tracks.
//
// Threads: the host's interact thread only; the manager holds no lock. What
// it reads of the effect instance (the monitor record, the selected route)
// and the live tap presses it records are guarded by the instance.

#include <array>
#include <chrono>
#include <memory>
#include <vector>

#include "definition/XMLEffectDefinition.h"
#include "ofxsImageEffect.h"
#include "ofxsInteract.h"
#include "overlays/OverlayBase.h"

namespace OFX {

class OverlayManager {
  public:
    /** Builds the top-level overlays of definitions (read during construction
     *  only; nested overlays are not built). effect is borrowed and may be null. */
    OverlayManager(ImageEffect* effect, const std::vector<XMLEffectDefinition::OverlayDef>& definitions,
                   XMLEffectDefinition::OverlayCoordSystem coordSystem);
    /** Ends a drag still in progress, so that no edit block stays open. */
    ~OverlayManager();
    OverlayManager(const OverlayManager&) = delete;
    OverlayManager& operator=(const OverlayManager&) = delete;

    /** The overlay of one definition, configured; null for the qualifier and
     *  unknown kinds. */
    std::unique_ptr<OverlayBase> createOverlay(const XMLEffectDefinition::OverlayDef& definition);

    /** The "show_overlays" toggle; true without an effect or without the toggle. */
    bool areOverlaysEnabled() const;

    /** Draws every overlay unless the host has no draw suite, the audio
     *  monitor covers the image or the overlays are switched off; true when
     *  there is at least one overlay to draw. */
    bool draw(const DrawArgs& args);
    bool penDown(const PenArgs& args);
    bool penMotion(const PenArgs& args);
    bool penUp(const PenArgs& args);
    /** A tap key keyframes its tap track; see the .cpp. */
    bool keyDown(const KeyArgs& args);
    /** Consume exactly the tap keys, so the host does not act on them. */
    bool keyUp(const KeyArgs& args);
    bool keyRepeat(const KeyArgs& args);

    /** The interact lost focus: a drag in progress ends (and its edit
     *  block with it), since its pen up will not come. */
    void loseFocus();

    /** The effect is being destroyed: a drag in progress is dropped without
     *  a write or the end of its edit block, and the manager and its overlays
     *  forget the effect. Their bound parameters belonged to it: the manager
     *  is then only fit to be destroyed. */
    void forgetEffect();

    /** A pen-down on the audio monitor: true when the click belonged to the
     *  monitor (then the overlays never see it). */
    bool handleVisualizerClick(const PenArgs& args);

  private:
    /** Ends the active overlay's drag (and its edit block) when the overlays
     *  were switched off under it, and forgets the overlay. */
    void endActiveDrag(const PenArgs& args);
    /** Ends the active overlay's drag without a pen event and forgets it. */
    void dropActiveDrag();

    ImageEffect* effect;                                 // borrowed; null once forgotten
    std::vector<std::unique_ptr<OverlayBase>> overlays;  // definition order; the last is drawn on top
    OverlayBase* activeOverlay = nullptr;                // borrowed from overlays: took the last pen-down
    XMLEffectDefinition::OverlayCoordSystem coordSystem;
    // When tap 1 to 4 was last accepted, on the monotonic clock; the clock's
    // zero at first, so the first press of every key is accepted.
    std::array<std::chrono::steady_clock::time_point, 4> lastTapTime{};
};

}  // namespace OFX
