// Describe in context: clips, the definition's parameters through the
// managers, and the framework's own parameters in the paged or legacy layout.

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/FrameworkKeys.h"
#include "common/Logger.h"
#include "plugin/FrameworkParams.h"
#include "plugin/GenericEffectFactory.h"
#include "plugin/XMLInputManager.h"
#include "plugin/XMLParameterManager.h"
#include "presets/PresetManager.h"
#include "presets/PresetText.h"

namespace FK = FrameworkKeys;

namespace {

// Noted for both transition sources; in the other contexts the mode comes from each input of the
// definition instead.
constexpr const char* kBorderClamp = "clamp";
// Label and hint serve the help button of both layouts. The button's key differs between them:
// kGetHelp on pages, kTutorialsButton in the legacy layout.
constexpr const char* kHelpLabel = "Tutorials & Documentation";
constexpr const char* kHelpHint = "View tutorials, guides, and documentation for this effect";

// Clip for the transition and fallback paths. It takes RGBA only and turns tiles off, so the host
// has to hand over whole images, whereas the clips that XMLInputManager makes accept tiles. A
// refused clip is logged and comes back as null, so a caller that goes on to configure the result
// must test it first.
OFX::ClipDescriptor* defineRGBAClip(OFX::ImageEffectDescriptor& desc, const char* name) {
    OFX::ClipDescriptor* clip = desc.defineClip(name);
    if (!clip) {
        Logger::getInstance()->logMessage(LOG_ERROR, "Clip '%s' could not be defined", name);
        return nullptr;
    }
    clip->addSupportedComponent(OFX::ePixelComponentRGBA);
    clip->setSupportsTiles(false);
    return clip;
}

// The open flag sets whether the group starts unfolded. A null group is returned as it is, and the
// layouts pass it on to the "IfBoth" helpers without a test of their own.
OFX::GroupParamDescriptor* defineGroup(OFX::ImageEffectDescriptor& desc, const char* key, const char* label,
                                       const char* hint, bool open) {
    OFX::GroupParamDescriptor* group =
        defineFrameworkParam(desc, &OFX::ParamSetDescriptor::defineGroupParam, key, label, hint);
    if (group) group->setOpen(open);
    return group;
}

// The name does three jobs: parameter key, visible label and key in pages. A refused page gets no
// entry, so this function never stores a null pointer in the map.
OFX::PageParamDescriptor* definePage(OFX::ImageEffectDescriptor& desc, PageMap& pages, const char* name) {
    OFX::PageParamDescriptor* page =
        defineFrameworkParam(desc, &OFX::ParamSetDescriptor::definePageParam, name, name);
    if (page) pages[name] = page;
    return page;
}

// The menu is created without options. Its default is row 0, which prePopulatePresetChoices fills
// with a header or a "none" text rather than a preset, so a new instance starts with no factory
// preset chosen.
OFX::ChoiceParamDescriptor* defineFactoryPresetMenu(OFX::ImageEffectDescriptor& desc) {
    OFX::ChoiceParamDescriptor* menu =
        defineFrameworkParam(desc, &OFX::ParamSetDescriptor::defineChoiceParam, FK::kFactoryPresetList,
                             "Factory Presets", "Select a factory preset to apply it immediately");
    if (menu) menu->setDefault(0);
    return menu;
}

// Also created without options. Row 0 later holds a header or a "none" text and row 1 the
// load-defaults entry, so the default of 0 selects neither a preset nor the defaults.
OFX::ChoiceParamDescriptor* defineUserPresetMenu(OFX::ImageEffectDescriptor& desc) {
    OFX::ChoiceParamDescriptor* menu =
        defineFrameworkParam(desc, &OFX::ParamSetDescriptor::defineChoiceParam, FK::kPresetList, "My Presets",
                             "Select a user preset to apply it immediately");
    if (menu) menu->setDefault(0);
    return menu;
}

// "delete_preset", "preset_name" and "save_preset" under group.
void defineUserPresetControls(OFX::ImageEffectDescriptor& desc, const OFX::GroupParamDescriptor* group) {
    setParentIfBoth(defineFrameworkParam(desc, &OFX::ParamSetDescriptor::definePushButtonParam,
                                         FK::kDeletePreset, "Delete", "Delete the selected preset"),
                    group);
    OFX::StringParamDescriptor* name =
        defineFrameworkParam(desc, &OFX::ParamSetDescriptor::defineStringParam, FK::kPresetName, "Save As",
                             "Enter name for new preset (e.g., frosted_glass)");
    if (name) name->setDefault("");
    setParentIfBoth(name, group);
    setParentIfBoth(
        defineFrameworkParam(desc, &OFX::ParamSetDescriptor::definePushButtonParam, FK::kSavePreset, "Save",
                             "Save current parameters with the given name"),
        group);
}

OFX::DoubleParamDescriptor* defineBlend(OFX::ImageEffectDescriptor& desc) {
    OFX::DoubleParamDescriptor* blend =
        defineFrameworkParam(desc, &OFX::ParamSetDescriptor::defineDoubleParam, FK::kBlend, "Blend",
                             "Amount of effect to apply (0.0 = original image, 1.0 = full effect)");
    if (blend) {
        blend->setDefault(1.0);
        blend->setRange(0.0, 1.0);
        blend->setDisplayRange(0.0, 1.0);
        blend->setIncrement(0.01);
    }
    return blend;
}

// Both layouts call this only when hostCaps.overlayToggle is set, so code that looks the parameter
// up has to expect that it may not exist.
OFX::BooleanParamDescriptor* defineShowOverlays(OFX::ImageEffectDescriptor& desc) {
    OFX::BooleanParamDescriptor* toggle =
        defineFrameworkParam(desc, &OFX::ParamSetDescriptor::defineBooleanParam, FK::kShowOverlays,
                             "Show Overlays", "Show or hide interactive overlays in the viewport");
    if (toggle) toggle->setDefault(true);
    return toggle;
}

// The argument is a copy because it is edited in place: "depth_map" becomes "depth map". The
// result is for display and must not be used to look an input up again.
std::string auxLabel(std::string inputName) {
    std::replace(inputName.begin(), inputName.end(), '_', ' ');
    return inputName;
}

}  // namespace

// Scans the preset folders while the effect is being described and writes the results as menu
// options. Either menu may be null; its folder is then still scanned and logged, but nothing is
// written. The factory folder is found through the file name in xmlPath, the user folder through
// effectName, so the two arguments are not interchangeable.
void prePopulatePresetChoices(OFX::ChoiceParamDescriptor* factoryList, OFX::ChoiceParamDescriptor* presetList,
                              const std::string& effectName, const std::string& xmlPath) {
    Logger* log = Logger::getInstance();
    try {
        log->logMessage(LOG_INFO, "  prePopulatePresetChoices: START (effect='%s', xml='%s')",
                        effectName.c_str(), xmlPath.c_str());
        // The legacy layout has already put a placeholder in each menu. Without the reset it would
        // stay at row 0 and push the header and all presets down by one.
        if (factoryList) factoryList->resetOptions();
        if (presetList) presetList->resetOptions();

        std::string bundleName = xmlPath;
        // Both separators are accepted, so Windows paths work too. The folder part has to go
        // before the extension is cut, or a dot in a folder name would be taken for the extension
        // when the file has none. Only the last dot counts: "effects/glow.v2.xml" gives "glow.v2".
        const std::size_t slash = bundleName.find_last_of("/\\");
        if (slash != std::string::npos) bundleName = bundleName.substr(slash + 1);
        const std::size_t dot = bundleName.rfind('.');
        if (dot != std::string::npos) bundleName = bundleName.substr(0, dot);

        const std::string factoryDir = PresetManager::getFactoryPresetDirectory(bundleName);
        log->logMessage(LOG_INFO, "  prePopulatePresetChoices: scanning factory dir '%s'",
                        factoryDir.c_str());
        const std::vector<std::string> factoryEntries = PresetManager::listDirectory(factoryDir);
        log->logMessage(LOG_INFO, "  prePopulatePresetChoices: factory scan done (%zu files)",
                        factoryEntries.size());
        // The count logged above is of directory entries; the menu and its header use the number
        // of names returned here.
        const std::vector<std::string> factoryNames =
            PresetManager::presetNamesOf(factoryDir, factoryEntries);
        if (factoryList) {
            // With nothing to choose, the menu still gets one option, so that its default row 0
            // exists, and is then hidden.
            if (factoryNames.empty()) {
                factoryList->appendOption(FK::kNoFactoryPresetsAtDescribe, "");
                factoryList->setIsSecret(true);
            } else {
                // The header takes row 0, so preset i of the vector sits at row i + 1. Three
                // presets give four rows, with the last preset at row 3. Code that turns a
                // selection back into a name has to subtract that one.
                factoryList->appendOption(preset_text::menuHeader(factoryNames.size()), "");
                for (const std::string& name : factoryNames) factoryList->appendOption(name, "");
            }
        }
        log->logMessage(LOG_INFO, "  Pre-populated %zu factory presets at describe time",
                        factoryNames.size());

        const std::string userDir = PresetManager::getUserPresetDirectory(effectName);
        log->logMessage(LOG_INFO, "  prePopulatePresetChoices: scanning user dir '%s'", userDir.c_str());
        const std::vector<std::string> userEntries = PresetManager::listDirectory(userDir);
        log->logMessage(LOG_INFO, "  prePopulatePresetChoices: user scan done (%zu files)",
                        userEntries.size());
        const std::vector<std::string> userNames = PresetManager::presetNamesOf(userDir, userEntries);
        // Two fixed rows come first, so preset i sits at row i + 2: the first name is row 2. This
        // menu is not hidden when no preset exists, because the load-defaults entry at row 1 is
        // still of use.
        if (presetList) {
            presetList->appendOption(userNames.empty() ? std::string(FK::kNoUserPresets)
                                                       : preset_text::menuHeader(userNames.size()),
                                     "");
            presetList->appendOption(FK::kLoadDefaultsOption, "");
            for (const std::string& name : userNames) presetList->appendOption(name, "");
        }
        log->logMessage(LOG_INFO, "  Pre-populated %zu user presets at describe time", userNames.size());
        log->logMessage(LOG_INFO, "  prePopulatePresetChoices: DONE");
    } catch (const std::exception& e) {
        // Exceptions stop here, unlike in describeInContext, which rethrows. A preset folder that
        // cannot be read must not keep the effect itself from being described.
        log->logMessage(LOG_ERROR, "  prePopulatePresetChoices: EXCEPTION: %s", e.what());
    } catch (...) {
        log->logMessage(LOG_ERROR, "  prePopulatePresetChoices: UNKNOWN EXCEPTION");
    }
}

// Works in three steps: define the clips for the context, choose between pages and the legacy
// layout, then let that layout define the parameters. The definition is dereferenced without a
// test and hostCaps is read as it stands, so both must be set up before the host asks for a
// context.
void GenericEffectFactory::describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context) {
    Logger* log = Logger::getInstance();
    try {
        log->logMessage(LOG_DEBUG, "GenericEffectFactory::describeInContext called, context=%d",
                        static_cast<int>(context));

        // Filled for completeness of the clip record; nothing reads it later.
        std::map<std::string, std::string> borderModes;
        // OpenFX fixes the clips of a transition: two sources and an output, under set names. The
        // definition's own inputs are therefore not consulted here and get no clips in this
        // context.
        if (context == OFX::eContextTransition) {
            log->logMessage(LOG_INFO, "Creating TRANSITION clips (SourceFrom, SourceTo)");
            defineRGBAClip(desc, FK::kSourceFromClip);
            defineRGBAClip(desc, FK::kSourceToClip);
            defineRGBAClip(desc, FK::kOutputClip);
            borderModes[FK::kSourceFromClip] = kBorderClamp;
            borderModes[FK::kSourceToClip] = kBorderClamp;
            log->logMessage(LOG_INFO, "TRANSITION clips created (SourceFrom, SourceTo, Output)");
            // The transition context also requires this parameter. The host drives it from 0 (all
            // of the first source) to 1 (all of the second), which is why both ranges are pinned
            // to 0 and 1.
            OFX::DoubleParamDescriptor* transition =
                defineFrameworkParam(desc, &OFX::ParamSetDescriptor::defineDoubleParam, FK::kTransition,
                                     "Transition", "Transition progress (controlled by host)");
            if (transition) {
                transition->setDoubleType(OFX::eDoubleTypeScale);
                transition->setDefault(0.0);
                transition->setRange(0.0, 1.0);
                transition->setDisplayRange(0.0, 1.0);
            }
            log->logMessage(LOG_INFO, "TRANSITION parameter defined (Transition)");
        } else {
            XMLInputManager inputManager;
            // createInputs reports failure through its result and does not throw, so a definition
            // whose clips are refused still leaves an effect with a source, an output and a mask.
            if (inputManager.createInputs(*definition, desc, borderModes)) {
                log->logMessage(LOG_INFO, "XML clips created successfully!");
            } else {
                log->logMessage(LOG_DEBUG, "XML clips failed, falling back to manual clips");
                defineRGBAClip(desc, FK::kSourceClip);
                defineRGBAClip(desc, FK::kOutputClip);
                if (OFX::ClipDescriptor* mask = defineRGBAClip(desc, FK::kMaskClip)) {
                    // Optional, so that the host can render with nothing connected to the mask;
                    // the fallback source is not marked so.
                    mask->setOptional(true);
                    mask->setIsMask(true);
                }
                log->logMessage(LOG_DEBUG, "Fallback manual clips created");
            }
        }

        // Pages are synthesised before the layout is chosen, so a definition without any can still
        // pass the test on the next line. On a host without pages nothing is synthesised.
        if (hostCaps.pages && !definition->hasUIPages()) definition->synthesizeDefaultPages();
        // Both conditions are needed. A definition with pages on a host without them goes to the
        // legacy layout, which the second log branch reports.
        const bool paged = hostCaps.pages && definition->hasUIPages();
        if (paged) {
            log->logMessage(LOG_INFO, "Using page layout for %s (%zu pages)", hostCaps.displayName.c_str(),
                            definition->getUIPages().size());
        } else if (definition->hasUIPages()) {
            log->logMessage(LOG_INFO, "%s does not support pages — using legacy layout",
                            hostCaps.displayName.c_str());
        } else {
            log->logMessage(LOG_INFO, "Using legacy single-page layout");
        }

        // Page descriptors by name, shared by the parameter manager and the framework's own pages
        // during this one call. The map is local because its pointers belong to this context's
        // descriptor and must not be carried over to another.
        PageMap pages;
        if (paged) {
            log->logMessage(LOG_INFO, "  Pages will be created inline by createAndOrganizeWithPages()");
            describeInPagedLayout(desc, pages);
        } else {
            describeInLegacyLayout(desc, context, pages);
        }

        log->logMessage(LOG_INFO, "✓ XML parameters created successfully");
        log->logMessage(LOG_INFO, "GenericEffectFactory::describeInContext completed successfully");
    } catch (const std::exception& e) {
        log->logMessage(LOG_DEBUG, "✗ GenericEffectFactory::describeInContext failed: %s", e.what());
        // Passed on after logging, so that the caller learns of the failure instead of receiving a
        // half-described effect.
        throw;
    }
}

// The effect's own pages come first, then an audio page if the definition asks for one, then
// Settings with the framework's parameters. A false result from the manager becomes an exception,
// which describeInContext logs and passes on.
void GenericEffectFactory::describeInPagedLayout(OFX::ImageEffectDescriptor& desc, PageMap& pages) {
    Logger* log = Logger::getInstance();
    XMLParameterManager parameterManager;
    if (!parameterManager.createAndOrganizeWithPages(*definition, desc, pages))
        throw std::runtime_error("Failed to create and organize parameters with pages");
    log->logMessage(LOG_INFO, "✓ XML effect parameters created and organized on user pages");

    // Audio parameters get a page of their own here, also entered in pages; the legacy layout
    // passes a null page instead.
    if (definition->hasAudioReactive()) {
        OFX::PageParamDescriptor* audioPage = definePage(desc, pages, FK::kAudioPage);
        createAudioReactiveParams(desc, *definition, pages, audioPage);
    }

    OFX::PageParamDescriptor* settings = definePage(desc, pages, FK::kSettingsPage);
    log->logMessage(LOG_INFO, "  Created auto 'Settings' page");

    // These controls go straight onto the page, ahead of the groups, and exist only for
    // definitions with accumulation buffers.
    if (!definition->getAccumulationBuffers().empty()) createAccumulationCacheControls(desc, settings);

    OFX::GroupParamDescriptor* factoryGroup = defineGroup(desc, FK::kFactoryPresetsGroup, "Factory Presets",
                                                          "Select a factory preset to apply", false);
    // Only the group is put on the page. The parameters inside it are attached through their
    // parent, here and in the two groups that follow.
    addToPageIfBoth(settings, factoryGroup);
    OFX::ChoiceParamDescriptor* factoryList = defineFactoryPresetMenu(desc);
    setParentIfBoth(factoryList, factoryGroup);
    log->logMessage(LOG_INFO, "✓ Factory Presets added to Settings page");

    OFX::GroupParamDescriptor* myGroup = defineGroup(desc, FK::kMyPresetsGroup, "My Presets",
                                                     "Save, load, and manage your own presets", false);
    addToPageIfBoth(settings, myGroup);
    OFX::ChoiceParamDescriptor* presetList = defineUserPresetMenu(desc);
    setParentIfBoth(presetList, myGroup);
    // One call fills both menus, so it has to wait until the second one is defined.
    prePopulatePresetChoices(factoryList, presetList, definition->getName(), xmlPath);
    defineUserPresetControls(desc, myGroup);
    log->logMessage(LOG_INFO, "✓ My Presets added to Settings page");

    OFX::GroupParamDescriptor* blendGroup =
        defineGroup(desc, FK::kBlendHelpGroup, "Blend & Help", "Global blend and documentation", true);
    addToPageIfBoth(settings, blendGroup);
    setParentIfBoth(defineBlend(desc), blendGroup);
    setParentIfBoth(defineFrameworkParam(desc, &OFX::ParamSetDescriptor::definePushButtonParam, FK::kGetHelp,
                                         kHelpLabel, kHelpHint),
                    blendGroup);
    if (hostCaps.overlayToggle) {
        setParentIfBoth(defineShowOverlays(desc), blendGroup);
        log->logMessage(LOG_INFO, "✓ Show Overlays toggle added to Settings page");
    }
    log->logMessage(LOG_INFO, "✓ Blend & Help added to Settings page");
}

// Uses groups rather than pages: presets and help first, then cache controls, the effect's
// parameters, audio, aux routing and blend. The context matters just for the aux routing. The
// pages map is still needed, because the parameter manager and the audio parameters take it.
void GenericEffectFactory::describeInLegacyLayout(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context,
                                                  PageMap& pages) {
    Logger* log = Logger::getInstance();

    OFX::GroupParamDescriptor* presetsGroup =
        defineGroup(desc, FK::kPresetsHelpGroup, "Presets & Help",
                    "Save and load effect presets, access documentation", false);
    OFX::ChoiceParamDescriptor* factoryList = defineFactoryPresetMenu(desc);
    // Gives the menu a row to match its default of 0 from the start; prePopulatePresetChoices
    // clears it before adding what it finds.
    if (factoryList) factoryList->appendOption(FK::kNoFactoryPresetsAtDescribe, "");
    setParentIfBoth(factoryList, presetsGroup);
    OFX::ChoiceParamDescriptor* presetList = defineUserPresetMenu(desc);
    if (presetList) presetList->appendOption(FK::kNoUserPresets, "");
    setParentIfBoth(presetList, presetsGroup);
    prePopulatePresetChoices(factoryList, presetList, definition->getName(), xmlPath);
    defineUserPresetControls(desc, presetsGroup);
    // The flag decides just whether the button exists. The menus above are filled in either case.
    if (!hostCaps.presetPrePop) {
        setParentIfBoth(
            defineFrameworkParam(desc, &OFX::ParamSetDescriptor::definePushButtonParam, FK::kRefreshPresets,
                                 "Refresh", "Rebuild the preset and stem dropdowns if they appear empty"),
            presetsGroup);
    }
    setParentIfBoth(defineFrameworkParam(desc, &OFX::ParamSetDescriptor::definePushButtonParam,
                                         FK::kTutorialsButton, kHelpLabel, kHelpHint),
                    presetsGroup);
    log->logMessage(LOG_INFO, "✓ Presets & Help section added");

    // Null because this layout has no page to put the controls on.
    if (!definition->getAccumulationBuffers().empty()) createAccumulationCacheControls(desc, nullptr);

    XMLParameterManager parameterManager;
    // Creation and placement are two calls here, and the order is fixed: organizeUI arranges
    // parameters that createParameters has to define first. The paged layout does both in a single
    // call.
    if (!parameterManager.createParameters(*definition, desc, pages))
        throw std::runtime_error("Failed to create parameters from XML");
    if (!parameterManager.organizeUI(*definition, desc, pages))
        throw std::runtime_error("Failed to organize UI from XML");
    log->logMessage(LOG_INFO, "✓ XML effect parameters added");

    if (definition->hasAudioReactive()) createAudioReactiveParams(desc, *definition, pages, nullptr);

    const auto& inputs = definition->getInputs();
    // The first input is the main one, so more than two inputs means at least two aux inputs. With
    // a single aux input there would be nothing to choose between.
    if (hostCaps.mayCapAuxInputs && context == OFX::eContextGeneral && inputs.size() > 2) {
        OFX::GroupParamDescriptor* auxGroup = defineGroup(
            desc, FK::kAuxRoutingGroup, "Resolve Color Page Aux Routing",
            "Resolve's Color page connects only one extra input ('Input 2'). Choose which of this effect's "
            "aux "
            "inputs that single extra input feeds. 'None' leaves every aux input off. On the Fusion page and "
            "in "
            "comp hosts, where inputs are wired directly, this control is absent — leave it on its default.",
            false);
        OFX::ChoiceParamDescriptor* feeds = defineFrameworkParam(
            desc, &OFX::ParamSetDescriptor::defineChoiceParam, FK::kAuxInput2Feeds, "Input 2 feeds",
            "Which aux input the single extra input ('Input 2') feeds on Resolve's Color page. 'None' = all "
            "aux "
            "inputs off. The whole input-2 image is routed unchanged; the effect decides how to read it.");
        if (feeds) {
            feeds->appendOption("None", "");
            // Starting at 1 skips the main input and lines the rows up with the definition: "None"
            // is row 0 and row i stands for inputs[i]. For inputs Source, edge_matte and depth_map
            // the rows read "None", "edge matte", "depth map", and a value of 2 means inputs[2].
            // Inserting a row would break that match.
            for (std::size_t i = 1; i < inputs.size(); ++i) feeds->appendOption(auxLabel(inputs[i].name), "");
            // Row 1 is the first aux input, so it is the one fed unless the user changes the
            // choice. The size test above ensures that this row exists.
            feeds->setDefault(1);
        }
        setParentIfBoth(feeds, auxGroup);
        log->logMessage(LOG_INFO, "✓ Aux routing selector added (%zu aux inputs)", inputs.size() - 1);
    }

    // The group's key differs from the paged layout's, but the blend parameter inside keeps the
    // same one.
    OFX::GroupParamDescriptor* blendGroup = defineGroup(desc, FK::kGlobalBlendGroup, "Global Blend",
                                                        "Blend the effect with the original image", true);
    setParentIfBoth(defineBlend(desc), blendGroup);
    log->logMessage(LOG_INFO, "✓ Global Blend parameter added");
    if (hostCaps.overlayToggle) {
        setParentIfBoth(defineShowOverlays(desc), blendGroup);
        log->logMessage(LOG_INFO, "✓ Show Overlays toggle added");
    }
}

// Called by both layouts when the definition has accumulation buffers, with the Settings page or
// with null. It makes a visible button and a hidden integer that goes with it.
void GenericEffectFactory::createAccumulationCacheControls(OFX::ImageEffectDescriptor& desc,
                                                           OFX::PageParamDescriptor* page) {
    OFX::PushButtonParamDescriptor* flush = defineFrameworkParam(
        desc, &OFX::ParamSetDescriptor::definePushButtonParam, FK::kFlushCache, "Flush Cache",
        "Clear the host's render cache for this effect. Useful after scrubbing on hosts that fill the cache "
        "with non-monotonic frame ranges, which breaks accumulation/feedback effects.");
    addToPageIfBoth(page, flush);

    OFX::IntParamDescriptor* counter =
        defineFrameworkParam(desc, &OFX::ParamSetDescriptor::defineIntParam, FK::kFlushCacheCounter, " ");
    if (counter) {
        // Secret and disabled, so the user neither sees nor edits it, and not animated, so it
        // holds one value for the whole timeline instead of one per frame.
        counter->setRange(0, 999999);
        counter->setDefault(0);
        counter->setAnimates(false);
        counter->setIsSecret(true);
        counter->setEnabled(false);
    }
    addToPageIfBoth(page, counter);
    Logger::getInstance()->logMessage(LOG_INFO, "✓ Flush Cache control added (accumulation buffers present)");
}
