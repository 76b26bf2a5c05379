/*
 * Describes one effect to an OFX host from a parsed XML definition and creates instances of it.
 * The constructor parses the text, keeps a copy and registers the definition by pointer. describe
 * then profiles the host, declares contexts, flags and GPU support, and picks an overlay interact,
 * reading the definition throughout. createInstance passes the stored path and text to a new
 * effect. hostCaps must be filled before the CUDA warm-up and the overlay choice, which both
 * depend on it. A failed parse stops construction, while a failed reload leaves the factory as it
 * was.
 */
#include "plugin/GenericEffectFactory.h"

#include <cuda_runtime.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

#include "HostCudaInterop.h"
#include "common/Logger.h"
#include "definition/EffectDefinitionRegistry.h"
#include "definition/EmbeddedDefinition.h"
#include "effect/GenericEffect.h"
#include "overlays/GenericOverlayDescriptor.h"
#include "overlays/PointOverlayInteract.h"
#include "plugin/ProductSettings.h"

namespace {

// Never assigned: the bundle's location is not asked of the host.
const std::string s_bundlePath;

// Compared with a kernel's platform by exact, case-sensitive match in setupGPUSupport, so a kernel
// marked "CUDA" would count for no platform.
constexpr const char* kPlatformCuda = "cuda";
constexpr const char* kPlatformOpenCL = "opencl";
constexpr const char* kPlatformMetal = "metal";
constexpr const char* kCenterParam = "center";

const char* boolText(bool value) {
    return value ? "true" : "false";
}

// Null text and text that does not parse both come back as a null pointer. The callers decide what
// that means: the constructor throws, the test reload returns false.
std::unique_ptr<XMLEffectDefinition> parseDefinition(const char* definitionText) {
    auto definition = std::make_unique<XMLEffectDefinition>();
    if (!definitionText || !definition->parseFromEmbeddedXML(definitionText)) return nullptr;
    return definition;
}

}  // namespace

GenericEffectFactory::GenericEffectFactory(const std::string& xmlPath)
    : GenericEffectFactory(xmlPath, EMBEDDED_XML) {}

// The base class needs its identifier before the body runs, when no definition exists yet. Only
// the static overload, which works from the path alone, can be used there.
GenericEffectFactory::GenericEffectFactory(const std::string& xmlPath, const char* definitionText)
    : OFX::PluginFactoryHelper<GenericEffectFactory>(
          generatePluginIdentifier(xmlPath), ProductSettings::kVersionMajor, ProductSettings::kVersionMinor),
      xmlPath(xmlPath) {
    Logger* log = Logger::getInstance();
    log->logMessage(LOG_DEBUG, "GenericEffectFactory::constructor started");
    definition = parseDefinition(definitionText);
    if (!definition) throw std::runtime_error("Failed to parse embedded XML");
    // Assigning a null pointer to a std::string is undefined, so this has to stay behind the check
    // above, which has already thrown for null text. The parameter hides the member of the same
    // name, hence this->.
    this->definitionText = definitionText;
    log->logMessage(LOG_INFO, "Loaded XML from embedded binary (release build)");
    applyDefinitionDebugLevel();
    // Gives the same value as the one passed to the base class, since both come from the same
    // path. Keep the two calls alike, or the logged identifier will differ from the registered
    // one.
    pluginIdentifier = generatePluginIdentifier(xmlPath);
    // The registry receives a raw pointer to the object held by the unique_ptr, so the entry is
    // good only while this factory keeps that definition.
    EffectDefinitionRegistry::registerDefinition(definition->getName(), definition.get());
    log->logMessage(LOG_DEBUG, "Registered XML definition for '%s' with EffectDefinitionRegistry",
                    definition->getName().c_str());
    log->logMessage(LOG_DEBUG, "GenericEffectFactory::constructor finishing");
}

GenericEffectFactory::~GenericEffectFactory() = default;

// Needs a parsed definition. An empty level or "none" leaves the logger's level untouched rather
// than resetting it, so after a reload from a "debug" definition to a "none" one the earlier level
// stays in force.
void GenericEffectFactory::applyDefinitionDebugLevel() {
    const std::string level = definition->getDebugLevel();
    if (level.empty() || level == "none") return;
    Logger* log = Logger::getInstance();
    log->setDebugLevel(level);
    log->logMessage(LOG_INFO, "Debug level set from XML: %s", level.c_str());
}

bool GenericEffectFactory::reloadDefinitionForTesting(const char* definitionText) {
    // Parsed into a local first, so that a failure returns before the registry, the definition or
    // the stored text has been touched.
    std::unique_ptr<XMLEffectDefinition> replacement = parseDefinition(definitionText);
    if (!replacement) return false;
    // The registry must not keep pointing at the definition destroyed here;
    // the factory is its only writer, so its one entry is the replacement.
    EffectDefinitionRegistry::clear();
    // The move destroys the previous definition, so references obtained earlier through
    // getDefinition() end here. pluginIdentifier is left alone because it derives from the path,
    // not from the definition.
    definition = std::move(replacement);
    this->definitionText = definitionText;
    applyDefinitionDebugLevel();
    EffectDefinitionRegistry::registerDefinition(definition->getName(), definition.get());
    return true;
}

// The directory goes first, so a dot in a folder name is not taken for an extension: "fx.v2/Glow"
// gives the stem "Glow". Only the last extension is cut, so "fx/Soft.Glow.xml" gives "Soft.Glow".
// Letter case is kept, and a name without a dot is used whole.
std::string GenericEffectFactory::generatePluginIdentifier(const std::string& xmlPath) {
    std::string stem = xmlPath;
    const std::size_t slash = stem.find_last_of("/\\");
    if (slash != std::string::npos) stem = stem.substr(slash + 1);
    const std::size_t dot = stem.rfind('.');
    if (dot != std::string::npos) stem = stem.substr(0, dot);
    return std::string(ProductSettings::kIdentifierPrefix) + "." + stem;
}

// Category "Blur Tools" and name "Soft Glow" give the prefix followed by ".blur.tools.soft.glow".
// It reads the definition, unlike the static overload, and its result is neither stored in
// pluginIdentifier nor passed to the base class.
std::string GenericEffectFactory::generatePluginIdentifier() const {
    auto dotted = [](std::string text) {
        for (char& c : text) {
            // std::tolower is undefined for negative values other than EOF. Where char is signed,
            // a non-ASCII byte would be negative without the cast to unsigned char.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (c == ' ') c = '.';
        }
        return text;
    };
    return std::string(ProductSettings::kIdentifierPrefix) + "." + dotted(definition->getCategory()) + "." +
           dotted(definition->getName());
}

std::string GenericEffectFactory::getBundlePath() {
    return s_bundlePath;
}

void GenericEffectFactory::describe(OFX::ImageEffectDescriptor& desc) {
    Logger* log = Logger::getInstance();
    try {
        const std::string effectName = definition->getName();
        log->logMessage(LOG_DEBUG, "🔵 GenericEffectFactory::describe called for '%s'", effectName.c_str());
        log->logMessage(LOG_DEBUG, "  Plugin identifier: %s", pluginIdentifier.c_str());
        log->logMessage(LOG_DEBUG, "  Effect name from XML: %s", effectName.c_str());
        log->flush();

        // Replaces the profile from any earlier describe. It comes first because the warm-up and
        // the overlay decision below read it.
        hostCaps = HostCapabilities::detect();

        setupBasicProperties(desc);
        log->logMessage(LOG_DEBUG, "setupBasicProperties completed");
        log->flush();

        const std::string description = definition->getDescription();
        const std::string category = definition->getCategory();
        log->logMessage(LOG_DEBUG, "Setting plugin description: '%s'", description.c_str());
        desc.setPluginDescription(description);
        log->logMessage(LOG_DEBUG, "Setting plugin grouping: '%s'", category.c_str());
        desc.setPluginGrouping(category);
        log->logMessage(LOG_DEBUG, "Setting plugin label: '%s'", effectName.c_str());
        desc.setLabel(effectName);

        setupGPUSupport(desc);

        log->logMessage(LOG_INFO, "Host '%s' reportsCudaSupport: %s", hostCaps.displayName.c_str(),
                        boolText(hostCaps.cudaReported));
        // Depends on the host's report alone: the warm-up also runs for a definition that has no
        // CUDA kernels.
        if (hostCaps.cudaReported) {
            // Creates the device's CUDA context now rather than in the first
            // render. Errors are ignored: a machine without a usable GPU still
            // completes describe.
            log->logMessage(LOG_DEBUG, "Initializing CUDA context (warm-up)...");
            // A steady clock cannot jump when the system time is adjusted, so the logged duration
            // is never negative.
            const auto start = std::chrono::steady_clock::now();
            cudaFree(nullptr);
            // Reading the last error also resets it, so a failure of the call above does not
            // linger into the next step.
            cudaGetLastError();
            cudaDeviceSynchronize();
            // Its error would count as the first kernel launch's.
            cudaGetLastError();
            const auto elapsed = std::chrono::steady_clock::now() - start;
            log->logMessage(LOG_DEBUG, "CUDA context warm-up complete in %lld ms",
                            static_cast<long long>(
                                std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
        } else {
            log->logMessage(LOG_DEBUG, "Skipping CUDA warm-up (host does not support CUDA rendering)");
        }

        const bool hasXmlOverlays = definition->hasOverlays();
        bool hasCenterParam = false;
        // XML overlays take precedence over the centre crosshair, so the parameter search is
        // skipped when they exist. A logged hasCenterParam=0 beside hasXmlOverlays=1 therefore
        // does not mean that the parameter is absent.
        if (!hasXmlOverlays) {
            const auto& params = definition->getParameters();
            hasCenterParam = std::any_of(params.begin(), params.end(), [](const auto& p) {
                // Both the name and the type must match: a "center" parameter of another type gets
                // no crosshair.
                return p.name == kCenterParam && p.type == ParameterType::Vec2;
            });
        }
        log->logMessage(LOG_INFO,
                        "GenericEffectFactory::describe for '%s': hasXmlOverlays=%d, hasCenterParam=%d, "
                        "supportsOverlays=%d, supportsDrawSuite=%d",
                        effectName.c_str(), hasXmlOverlays ? 1 : 0, hasCenterParam ? 1 : 0,
                        hostCaps.supportsOverlays ? 1 : 0, hostCaps.drawSuite ? 1 : 0);
        // Only supportsOverlays decides here; the draw suite flag is logged but does not hold back
        // the interact.
        if (hostCaps.supportsOverlays) attachOverlayInteract(desc, hasXmlOverlays, hasCenterParam);

        log->logMessage(LOG_INFO, "GenericEffectFactory::describe completed successfully");
        log->flush();
    } catch (const std::exception& e) {
        log->logMessage(LOG_ERROR, "EXCEPTION in describe(): %s", e.what());
        log->flush();
        // A bare throw passes on the original exception object with its full type, so the caller
        // still learns that describe failed.
        throw;
    } catch (...) {
        log->logMessage(LOG_ERROR, "UNKNOWN EXCEPTION in describe()");
        log->flush();
        throw;
    }
}

// A transition is offered in the transition context alone, while other effects are offered as both
// filter and general. The flags that follow are the same for every definition, except for the
// sequential render hint.
void GenericEffectFactory::setupBasicProperties(OFX::ImageEffectDescriptor& desc) {
    Logger* log = Logger::getInstance();
    log->logMessage(LOG_DEBUG, "setupBasicProperties: Starting");
    if (definition->isTransition()) {
        log->logMessage(LOG_DEBUG, "setupBasicProperties: Adding TRANSITION context");
        desc.addSupportedContext(OFX::eContextTransition);
        log->logMessage(LOG_INFO, "Registered as TRANSITION context only");
    } else {
        log->logMessage(LOG_DEBUG, "setupBasicProperties: Adding FILTER context");
        desc.addSupportedContext(OFX::eContextFilter);
        log->logMessage(LOG_DEBUG, "setupBasicProperties: Adding GENERAL context");
        desc.addSupportedContext(OFX::eContextGeneral);
        log->logMessage(LOG_INFO, "Registered as FILTER context");
    }

    log->logMessage(LOG_DEBUG, "setupBasicProperties: Adding bit depth Float");
    desc.addSupportedBitDepth(OFX::eBitDepthFloat);

    log->logMessage(LOG_DEBUG, "setupBasicProperties: Setting basic flags");
    log->logMessage(LOG_DEBUG, "  setSingleInstance");
    desc.setSingleInstance(false);
    log->logMessage(LOG_DEBUG, "  setHostFrameThreading");
    desc.setHostFrameThreading(false);
    log->logMessage(LOG_DEBUG, "  setSupportsMultiResolution");
    desc.setSupportsMultiResolution(false);
    log->logMessage(LOG_DEBUG, "  setSupportsTiles");
    // With tiles declined, render code can count on whole images instead of partial regions.
    desc.setSupportsTiles(false);
    log->logMessage(LOG_DEBUG, "  setTemporalClipAccess");
    desc.setTemporalClipAccess(false);
    log->logMessage(LOG_DEBUG, "  setRenderTwiceAlways");
    desc.setRenderTwiceAlways(false);
    log->logMessage(LOG_DEBUG, "  setSupportsMultipleClipPARs");
    desc.setSupportsMultipleClipPARs(false);
    log->logMessage(LOG_DEBUG, "  setRenderThreadSafety(eRenderInstanceSafe)");
    // The host may render different instances at the same time, but a single instance only from
    // one thread at a time. State shared between instances needs its own protection.
    desc.setRenderThreadSafety(OFX::eRenderInstanceSafe);

    // Two optional properties: a host that refuses them costs one line.
    log->logMessage(LOG_DEBUG, "  setNoSpatialAwareness");
    // Caught here because an exception that reached describe would be rethrown and fail the whole
    // description.
    try {
        desc.setNoSpatialAwareness(false);
    } catch (...) {
        log->logMessage(LOG_DEBUG, "  setNoSpatialAwareness not supported by host (skipped)");
    }
    if (!definition->getAccumulationBuffers().empty()) {
        log->logMessage(LOG_DEBUG, "  setSequentialRender=2 (prefer sequential for accumulation buffers)");
        try {
            // The arguments are value 2, index 0 and throw-on-failure. The final true is what
            // makes a refusal reach the catch block. The value states a preference, so in-order
            // frames are not guaranteed.
            desc.getPropertySet().propSetInt(kOfxImageEffectInstancePropSequentialRender, 2, 0, true);
        } catch (...) {
            log->logMessage(LOG_DEBUG, "  setSequentialRender not supported by host (skipped)");
        }
    }
    log->logMessage(LOG_DEBUG, "setupBasicProperties: Completed");
}

void GenericEffectFactory::setupGPUSupport(OFX::ImageEffectDescriptor& desc) {
    Logger* log = Logger::getInstance();
    log->logMessage(LOG_DEBUG, "setupGPUSupport: Starting GPU detection");
    bool hasCuda = false;
    bool hasOpenCL = false;
    bool hasMetal = false;
    // Flags are only ever set, so repeated platforms do no harm and the order of kernels does not
    // matter. One "cuda" and one "opencl" kernel, even in different pipelines, switch on both.
    auto note = [&](const std::string& platform) {
        if (platform == kPlatformCuda) hasCuda = true;
        if (platform == kPlatformOpenCL) hasOpenCL = true;
        if (platform == kPlatformMetal) hasMetal = true;
    };
    for (const auto& kernel : definition->getKernels()) note(kernel.platform);
    if (definition->hasMultiPipeline())
        for (const auto& pipeline : definition->getPipelines())
            for (const auto& kernel : pipeline.kernels) note(kernel.platform);

    log->logMessage(LOG_DEBUG, "setupGPUSupport: hasCuda=%s, hasOpenCL=%s, hasMetal=%s", boolText(hasCuda),
                    boolText(hasOpenCL), boolText(hasMetal));
    if (hasOpenCL) {
        desc.setSupportsOpenCLRender(true);
        log->logMessage(LOG_DEBUG, "setupGPUSupport: OpenCL support enabled");
    }
    // A build that renders on the CPU takes host memory, which every host
    // offers; it must not be handed a GPU's device memory and stream.
    if (hasCuda && va::canUseHostCuda()) {
        desc.setSupportsCudaRender(true);
        desc.setSupportsCudaStream(true);
        log->logMessage(LOG_DEBUG, "setupGPUSupport: CUDA support enabled with stream support");
    } else if (hasCuda) {
        log->logMessage(LOG_DEBUG, "setupGPUSupport: CUDA kernels run on the CPU; CUDA render not declared");
    }
    // Metal kernels declare nothing on this platform.
}

// The branches are tried in order and at most one interact is attached; a definition that matches
// none leaves the descriptor without one.
void GenericEffectFactory::attachOverlayInteract(OFX::ImageEffectDescriptor& desc, bool hasXmlOverlays,
                                                 bool hasCenterParam) {
    Logger* log = Logger::getInstance();
    const std::string effectName = definition->getName();
    OFX::OverlayDefinitionRegistry& registry = OFX::OverlayDefinitionRegistry::getInstance();
    if (hasXmlOverlays) {
        // The name registered here and the name made active next must be the same string, because
        // it is what ties the overlays to this effect.
        registry.registerOverlays(effectName, definition->getOverlays(), definition->getOverlayCoordSystem());
        registry.setActiveEffect(effectName);
        desc.setOverlayInteractDescriptor(new OFX::GenericOverlayDescriptor);
        log->logMessage(LOG_INFO, "XML overlay interact registered for effect '%s' with %zu overlays",
                        effectName.c_str(), definition->getOverlays().size());
    } else if (hasCenterParam) {
        // This interact uses no registry entry, so the registry's active effect stays whatever it
        // was before.
        desc.setOverlayInteractDescriptor(new OFX::PointOverlayDescriptor);
        log->logMessage(LOG_INFO, "Legacy overlay interact registered for effect '%s'", effectName.c_str());
    } else if (definition->hasAudioReactive()) {
        // Registers an empty overlay list, so the generic interact still has an entry and a
        // coordinate system under this effect's name.
        registry.registerOverlays(effectName, {}, definition->getOverlayCoordSystem());
        registry.setActiveEffect(effectName);
        desc.setOverlayInteractDescriptor(new OFX::GenericOverlayDescriptor);
        log->logMessage(LOG_INFO, "Audio visualizer overlay interact registered for effect '%s'",
                        effectName.c_str());
    }
}

OFX::ImageEffect* GenericEffectFactory::createInstance(OfxImageEffectHandle handle,
                                                       OFX::ContextEnum /*context*/) {
    Logger* log = Logger::getInstance();
    log->logMessage(LOG_DEBUG, "GenericEffectFactory::createInstance called");
    log->logMessage(LOG_DEBUG, "  Factory XML file: %s", xmlPath.c_str());
    // The context is ignored, so filter and general instances are built alike. The text pointer
    // refers to the factory's own string and becomes invalid once reloadDefinitionForTesting
    // replaces that string.
    return new GenericEffect(handle, xmlPath, definitionText.c_str());
}
