#pragma once

#include <map>
#include <memory>
#include <string>

#include "common/HostCapabilities.h"
#include "definition/XMLEffectDefinition.h"
#include "ofxsImageEffect.h"

// Page map of one describe-in-context call: page name to the page descriptor
// (owned by the effect descriptor).
using PageMap = std::map<std::string, OFX::PageParamDescriptor*>;

// The factory of the plug-in's one effect. Created once by the plug-in hook
// and never deleted. It owns the parsed definition (registered by pointer in
// EffectDefinitionRegistry) and the host profile of the last describe.
//
// Threads: the host sends describe, describe-in-context and create-instance as
// separate actions; describe is the only writer of hostCaps and
// describe-in-context the only writer of the definition (synthesised pages).
class GenericEffectFactory : public OFX::PluginFactoryHelper<GenericEffectFactory> {
  public:
    // Parses the embedded definition; throws std::runtime_error
    // "Failed to parse embedded XML" when it does not parse.
    explicit GenericEffectFactory(const std::string& xmlPath);
    // The same with another definition text (tests describe other effects).
    GenericEffectFactory(const std::string& xmlPath, const char* definitionText);
    ~GenericEffectFactory() override;

    void describe(OFX::ImageEffectDescriptor& desc) override;
    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context) override;
    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum context) override;

    void setupBasicProperties(OFX::ImageEffectDescriptor& desc);
    void setupGPUSupport(OFX::ImageEffectDescriptor& desc);

    // Defines "flush_cache" and "_flush_cache_counter", adding both to page
    // when one is given.
    void createAccumulationCacheControls(OFX::ImageEffectDescriptor& desc, OFX::PageParamDescriptor* page);

    // The audio-reactive parameter set; page may be null (legacy layout).
    void createAudioReactiveParams(OFX::ImageEffectDescriptor& desc, const XMLEffectDefinition& def,
                                   PageMap& pages, OFX::PageParamDescriptor* page);

    // prefix + '.' + the path's file name without directory and extension.
    static std::string generatePluginIdentifier(const std::string& xmlPath);
    // prefix + '.' + category + '.' + effect name, lower case, blanks as '.'.
    std::string generatePluginIdentifier() const;
    const std::string& getPluginIdentifier() const { return pluginIdentifier; }
    // Always empty: the bundle path is never assigned.
    static std::string getBundlePath();

    const XMLEffectDefinition& getDefinition() const { return *definition; }
    const HostCapabilities& getHostCapabilities() const { return hostCaps; }

    // Test seam: replaces the definition with one parsed from definitionText
    // and registers it; false (definition unchanged) when it does not parse.
    bool reloadDefinitionForTesting(const char* definitionText);

  private:
    // Attaches the overlay interact matching the definition: the generic
    // interact for its overlays (registered under the effect's name), else
    // the centre crosshair for a "center" vec2 parameter, else the generic
    // interact with no overlays for an audio-reactive definition (monitor
    // clicks and tap keys only), else none.
    void attachOverlayInteract(OFX::ImageEffectDescriptor& desc, bool hasXmlOverlays, bool hasCenterParam);
    void describeInPagedLayout(OFX::ImageEffectDescriptor& desc, PageMap& pages);
    void describeInLegacyLayout(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context, PageMap& pages);
    void applyDefinitionDebugLevel();

    // Held through a pointer only so that the test seam can replace it; the
    // factory owns it for its whole life.
    std::unique_ptr<XMLEffectDefinition> definition;
    // The text the definition was parsed from; every instance parses its own
    // copy of it (EMBEDDED_XML outside tests).
    std::string definitionText;
    std::string xmlPath;
    std::string pluginIdentifier;
    HostCapabilities hostCaps;
};

// Fills the preset menus "factory_preset_list" and "preset_list" from the
// factory preset folder of the bundle that xmlPath names and from the user
// preset folder of effectName: a header option, then (user menu only)
// ">> Load Defaults <<", then the preset names in byte order. Clears both
// menus first; hides an empty factory menu. Never throws (an exception ends
// the fill where it stands, logged at ERROR); either menu may be null.
void prePopulatePresetChoices(OFX::ChoiceParamDescriptor* factoryList, OFX::ChoiceParamDescriptor* presetList,
                              const std::string& effectName, const std::string& xmlPath);
