#include "overlays/OverlayManager.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "common/AudioMonitorLayout.h"
#include "common/AudioVisualizerData.h"
#include "common/FrameworkKeys.h"
#include "common/Logger.h"
#include "effect/GenericEffect.h"
#include "ofxKeySyms.h"
#include "ofxsCore.h"
#include "overlays/EllipseOverlay.h"
#include "overlays/LineOverlay.h"
#include "overlays/PointOverlay.h"
#include "overlays/RadiusOverlay.h"
#include "overlays/Scale2DOverlay.h"
#include "overlays/VSliderOverlay.h"
#include "overlays/VectorOverlay.h"

namespace OFX {

namespace {

namespace layout = AudioMonitorLayout;

// Presses of one tap key closer together than this are one press.
constexpr int64_t FKEY_DEBOUNCE_MS = 150;
constexpr const char* kTapEditBlock = "Tap";

Logger& log() {
    return *Logger::getInstance();
}

// Tap number 1 to 4 of the keys 1 to 4 and F1 to F4; -1 for any other key.
int keyToTapIdx(int keySymbol) {
    if (keySymbol >= kOfxKey_1 && keySymbol <= kOfxKey_4) return keySymbol - kOfxKey_1 + 1;
    if (keySymbol >= kOfxKey_F1 && keySymbol <= kOfxKey_F4) return keySymbol - kOfxKey_F1 + 1;
    return -1;
}

// An edit block of the effect, ended on every path out of its scope,
// exceptions included, so that a failed write never leaves it open.
class EditBlock {
  public:
    EditBlock(ImageEffect& effect, const std::string& name) : effect(effect) { effect.beginEditBlock(name); }
    ~EditBlock() {
        try {
            effect.endEditBlock();
        } catch (...) {
            // A destructor must not throw; the host has then lost the block anyway.
        }
    }
    EditBlock(const EditBlock&) = delete;
    EditBlock& operator=(const EditBlock&) = delete;

  private:
    ImageEffect& effect;
};

GenericEffect* asGenericEffect(ImageEffect* effect) {
    return dynamic_cast<GenericEffect*>(effect);
}

bool monitorShown(ImageEffect* effect) {
    const GenericEffect* generic = asGenericEffect(effect);
    return generic && generic->getVisualizerData().showMonitor != 0;
}

// What a click on the monitor panel selects, from its position in the panel's
// fractions of the image (nx from the left, ny from the top edge) and the
// record's counts. The rectangles come from AudioMonitorLayout, the same
// geometry the final-processing kernel draws.
struct MonitorHit {
    enum Kind { kNothing, kStem, kSource, kRoute } kind = kNothing;
    int index = 0;  // stem, channel or route
};

// The cell under nx of a row of `cells` cells of `width` from `start`; -1 outside.
int cellAt(double nx, float start, float width, int cells) {
    if (nx < double(start)) return -1;
    const int cell = static_cast<int>((nx - double(start)) / double(width));
    return cell < cells ? cell : -1;
}

MonitorHit hitTestMonitor(double nx, double ny, const AudioVisualizerData& record) {
    MonitorHit hit;
    if (nx < double(layout::kPanelLeft) || nx > double(layout::kPanelRight)) return hit;

    if (ny >= double(layout::kStemRowTop) && ny <= double(layout::kStemRowBottom)) {
        const int stems = layout::stemColumnCount(record.stemCount);
        const int cell = cellAt(nx, layout::kPanelLeft, layout::stemCellWidth(stems), stems);
        if (cell >= 0) hit = {MonitorHit::kStem, cell};
    } else if (ny >= double(layout::kChannelRowTop) && ny <= double(layout::kChannelRowBottom)) {
        for (int group = 0; group < layout::kChannelGroupCount; ++group) {
            if (nx > double(layout::groupEnd(group))) continue;
            const int cell =
                cellAt(nx, layout::groupStart(group), layout::kChannelColumnWidth, layout::groupSize(group));
            if (cell >= 0) hit = {MonitorHit::kSource, layout::groupChannel(group, cell)};
            break;
        }
    } else if (ny >= double(layout::kRouteRowTop) && ny <= double(layout::kRouteRowBottom)) {
        const int routes = layout::routeColumnCount(record.routeCount, record.activeRouteCount);
        if (routes < 1 || routes > AudioVisualizerData::kMaxRoutes) return hit;
        const int cell = cellAt(nx, layout::kPanelLeft, layout::routeCellWidth(routes), routes);
        if (cell >= 0) hit = {MonitorHit::kRoute, cell};
    }
    return hit;
}

std::string slotKey(const char* stem, int slot) {
    return std::string(stem) + "_" + std::to_string(slot);
}

// The choice parameter of a route slot; throws when it cannot be fetched.
ChoiceParam& slotChoice(ImageEffect& effect, const char* stem, int slot) {
    const std::string key = slotKey(stem, slot);
    ChoiceParam* param = effect.fetchChoiceParam(key);
    if (!param) throw std::runtime_error("no choice parameter " + key);
    return *param;
}

}  // namespace

OverlayManager::OverlayManager(ImageEffect* effectInstance,
                               const std::vector<XMLEffectDefinition::OverlayDef>& definitions,
                               XMLEffectDefinition::OverlayCoordSystem coords)
    : effect(effectInstance), coordSystem(coords) {
    for (const XMLEffectDefinition::OverlayDef& definition : definitions)
        if (std::unique_ptr<OverlayBase> overlay = createOverlay(definition))
            overlays.push_back(std::move(overlay));
    log().logMessage(LOG_INFO, "OverlayManager created with %zu overlays", overlays.size());
}

OverlayManager::~OverlayManager() {
    dropActiveDrag();
}

std::unique_ptr<OverlayBase> OverlayManager::createOverlay(const XMLEffectDefinition::OverlayDef& def) {
    std::unique_ptr<OverlayBase> overlay;
    switch (def.type) {
        case XMLEffectDefinition::OVERLAY_POINT:
            overlay = std::make_unique<PointOverlay>(effect, def.param, PointOverlay::parseStyle(def.style));
            log().logMessage(LOG_INFO, "Created PointOverlay for param '%s' with style '%s'",
                             def.param.c_str(), def.style.c_str());
            break;
        case XMLEffectDefinition::OVERLAY_RADIUS:
            overlay = std::make_unique<RadiusOverlay>(effect, def.param, def.center);
            log().logMessage(LOG_INFO, "Created RadiusOverlay for param '%s' with center '%s'",
                             def.param.c_str(), def.center.c_str());
            break;
        case XMLEffectDefinition::OVERLAY_SCALE2D:
            overlay = std::make_unique<Scale2DOverlay>(effect, def.param, def.center);
            log().logMessage(LOG_INFO, "Created Scale2DOverlay for param '%s' with center '%s'",
                             def.param.c_str(), def.center.c_str());
            break;
        case XMLEffectDefinition::OVERLAY_VSLIDER:
            overlay = std::make_unique<VSliderOverlay>(effect, def.param, def.fixedX);
            log().logMessage(LOG_INFO, "Created VSliderOverlay for param '%s' at x=%.2f", def.param.c_str(),
                             static_cast<double>(def.fixedX));
            break;
        case XMLEffectDefinition::OVERLAY_VECTOR:
            overlay = std::make_unique<VectorOverlay>(effect, def.direction, def.center, def.magnitude,
                                                      def.fixedMagnitude);
            log().logMessage(LOG_INFO, "Created VectorOverlay for direction '%s' from center '%s'",
                             def.direction.c_str(), def.center.c_str());
            break;
        case XMLEffectDefinition::OVERLAY_ELLIPSE:
            overlay = std::make_unique<EllipseOverlay>(effect, def.param, def.center);
            log().logMessage(LOG_INFO, "Created EllipseOverlay for param '%s' with center '%s'",
                             def.param.c_str(), def.center.c_str());
            break;
        case XMLEffectDefinition::OVERLAY_LINE:
            overlay = std::make_unique<LineOverlay>(effect, def.center, def.angle);
            log().logMessage(LOG_INFO, "Created LineOverlay for center '%s' with angle '%s'",
                             def.center.c_str(), def.angle.c_str());
            break;
        case XMLEffectDefinition::OVERLAY_QUALIFIER:
            log().logMessage(LOG_INFO, "QualifierOverlay not yet implemented for param '%s'",
                             def.param.c_str());
            return nullptr;
        default:
            return nullptr;
    }
    overlay->setCoordSystem(coordSystem);
    if (def.color.isSet) overlay->setColor(OverlayColor(def.color.r, def.color.g, def.color.b));
    if (!def.label.empty()) overlay->setLabel(def.label);
    if (!def.visibleWhen.empty()) overlay->setVisibleWhen(def.visibleWhen);
    return overlay;
}

bool OverlayManager::areOverlaysEnabled() const {
    if (!effect) return true;
    try {
        const BooleanParam* toggle = effect->fetchBooleanParam(FrameworkKeys::kShowOverlays);
        return toggle ? toggle->getValue() : true;
    } catch (const std::exception&) {
        // Only hosts whose profile has the toggle get the parameter.
        return true;
    }
}

bool OverlayManager::draw(const DrawArgs& args) {
    if (!Private::gDrawSuite) return false;
    if (monitorShown(effect)) return false;
    if (!areOverlaysEnabled()) return false;
    for (const auto& overlay : overlays) overlay->draw(args.drawContext, args);
    return !overlays.empty();
}

void OverlayManager::endActiveDrag(const PenArgs& args) {
    if (activeOverlay && activeOverlay->isDragging()) activeOverlay->penUp(args);
    activeOverlay = nullptr;
}

void OverlayManager::dropActiveDrag() {
    if (activeOverlay) activeOverlay->endDrag();
    activeOverlay = nullptr;
}

void OverlayManager::loseFocus() {
    dropActiveDrag();
}

void OverlayManager::forgetEffect() {
    for (const auto& overlay : overlays) overlay->forgetEffect();
    activeOverlay = nullptr;
    effect = nullptr;
}

bool OverlayManager::penDown(const PenArgs& args) {
    // A pen-down while a drag is still open means its pen up was lost: the
    // drag ends first, so that edit blocks never nest.
    dropActiveDrag();
    if (handleVisualizerClick(args)) return true;
    if (!areOverlaysEnabled()) return false;
    // The overlay drawn on top (the last) is offered the pen first.
    for (auto it = overlays.rbegin(); it != overlays.rend(); ++it) {
        if ((*it)->penDown(args)) {
            activeOverlay = it->get();
            return true;
        }
    }
    return false;
}

bool OverlayManager::penMotion(const PenArgs& args) {
    if (!areOverlaysEnabled()) {
        endActiveDrag(args);
        return false;
    }
    if (!activeOverlay) return false;
    if (activeOverlay->isDragging()) return activeOverlay->penMotion(args);
    // Its drag was dropped (the overlay turned invisible).
    activeOverlay = nullptr;
    return false;
}

bool OverlayManager::penUp(const PenArgs& args) {
    if (!areOverlaysEnabled()) {
        endActiveDrag(args);
        return false;
    }
    if (!activeOverlay) return false;
    OverlayBase* overlay = activeOverlay;
    activeOverlay = nullptr;
    return overlay->penUp(args);
}

// Tap keys are not gated by "show_overlays" nor by the monitor. A press of a
// tap key less than FKEY_DEBOUNCE_MS after its last accepted press is
// swallowed; an accepted press keyframes audio_tap_track_<n> to 1 at the
// event's time inside the edit block "Tap" and records a live press on the
// instance. Every press of a tap key is consumed, failures included.
bool OverlayManager::keyDown(const KeyArgs& args) {
    const int tap = keyToTapIdx(args.keySymbol);
    if (!effect || tap < 0) return false;

    const auto now = std::chrono::steady_clock::now();
    const int64_t gapMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - lastTapTime[tap - 1]).count();
    if (gapMs < FKEY_DEBOUNCE_MS) return true;
    lastTapTime[tap - 1] = now;

    try {
        DoubleParam* track =
            effect->fetchDoubleParam(FrameworkKeys::kAudioTapTrackPrefix + std::to_string(tap));
        if (track) {
            {
                EditBlock block(*effect, kTapEditBlock);
                track->setValueAtTime(args.time, 1.0);
            }
            if (GenericEffect* generic = asGenericEffect(effect))
                generic->recordTapLivePress(tap - 1, args.time);
            // Written at ERROR, the level that is always written.
            log().logMessage(LOG_ERROR, "Tap %d: keyframe at t=%.3f (gap=%lldms)", tap, args.time,
                             static_cast<long long>(gapMs));
        }
    } catch (const std::exception& e) {
        log().logMessage(LOG_ERROR, "Tap %d exception: %s", tap, e.what());
    }
    return true;
}

bool OverlayManager::keyUp(const KeyArgs& args) {
    return keyToTapIdx(args.keySymbol) != -1;
}

bool OverlayManager::keyRepeat(const KeyArgs& args) {
    return keyToTapIdx(args.keySymbol) != -1;
}

// The panel's click map. Positions: the pen in canvas coordinates, made
// fractions of the "Source" clip's region of definition (its origin counts)
// with ny running from 0 at the top edge to 1 at the bottom, as the kernel's v.
// Once the pen lies on a valid region, the click is the monitor's whatever the
// writes do; a failing write ends the click's writes.
bool OverlayManager::handleVisualizerClick(const PenArgs& args) {
    GenericEffect* generic = asGenericEffect(effect);
    if (!generic) return false;
    const AudioVisualizerData record = generic->getVisualizerData();
    if (record.showMonitor == 0) return false;

    OfxRectD region{};
    try {
        Clip* source = effect->fetchClip(FrameworkKeys::kSourceClip);
        if (!source) return false;
        region = source->getRegionOfDefinition(args.time);
    } catch (const std::exception&) {
        return false;
    }
    const double width = region.x2 - region.x1;
    const double height = region.y2 - region.y1;
    // Written as "not above 0" so that a NaN from a host also falls through.
    if (!(width > 0) || !(height > 0)) return false;
    const double nx = (args.penPosition.x - region.x1) / width;
    const double ny = 1.0 - (args.penPosition.y - region.y1) / height;

    const MonitorHit hit = hitTestMonitor(nx, ny, record);
    if (hit.kind == MonitorHit::kNothing) return true;
    try {
        const int slot = generic->getVizSelectedRoute() + 1;
        switch (hit.kind) {
            case MonitorHit::kStem: {
                slotChoice(*effect, FrameworkKeys::kAudioStem, slot).setValue(hit.index);
                ChoiceParam& source = slotChoice(*effect, FrameworkKeys::kAudioSource, slot);
                // A stem picked for a route without a source starts on RMS Energy.
                if (source.getValue() == 0) source.setValue(2);
                break;
            }
            case MonitorHit::kSource:
                slotChoice(*effect, FrameworkKeys::kAudioSource, slot).setValue(hit.index + 1);
                break;
            case MonitorHit::kRoute: {
                generic->setVizSelectedRoute(hit.index);
                // Rewriting the route's stem choice with its own value is a
                // parameter change, which makes the host render the new selection.
                ChoiceParam& stem = slotChoice(*effect, FrameworkKeys::kAudioStem, hit.index + 1);
                stem.setValue(stem.getValue());
                break;
            }
            case MonitorHit::kNothing:
                break;
        }
    } catch (...) {
        // The click stays the monitor's; what was written stays written.
    }
    return true;
}

}  // namespace OFX
