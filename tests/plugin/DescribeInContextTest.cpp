// Describe in context through the headless host: clips, the definition's
// parameters and the framework's own, in the legacy and the paged layouts.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PluginTestSupport.h"
#include "common/FrameworkKeys.h"

namespace {

using plugintest::DefinitionScope;
using plugintest::DefinitionText;
using plugintest::HostedPlugin;
using plugintest::PresetFolders;

namespace FK = FrameworkKeys;

// The tests put a definition and preset folders in place, run the describe actions for a host name
// and a context, and then read back the parameters or the log. Host name and definition together
// decide the layout: Flame gets pages if there is something to lay out, Resolve keeps the legacy
// layout even when the definition has pages. The small helpers read a choice's options and test
// for a parameter's presence in one context's node. Definition and preset files have to exist
// before the describe action, since the parameters are built from them at that point.
std::vector<std::string> options(HostedPlugin& hosted, const std::string& context, const std::string& param) {
    ofxhost::Param* p = hosted.contextNode(context).params().find(param);
    if (!p) {
        // The fatal ASSERT macros need a function returning void, so a missing parameter is
        // recorded as a non-fatal failure here and the empty list lets the caller's comparison
        // fail too.
        ADD_FAILURE() << "no parameter " << param;
        return {};
    }
    return p->properties().getStrings(kOfxParamPropChoiceOption);
}

bool hasParam(HostedPlugin& hosted, const std::string& context, const std::string& param) {
    return hosted.contextNode(context).params().find(param) != nullptr;
}

// Builds a definition for the transition context with three sources, used by the golden table's
// last case.
std::string transitionDefinition() {
    DefinitionText text;
    text.name = "Wipe Test";
    text.context = "transition";
    text.inputs = R"(<source name="Source"/><source name="Other"/><source name="Third"/>)";
    return text.str();
}

TEST(DescribeInContextTest, GoldenPerHostAndContext) {
    const struct {
        const char* golden;
        const char* hostName;
        const char* context;
        bool transition;
    } cases[] = {
        {"resolve_filter.txt", "DaVinciResolve", "filter", false},
        {"resolve_general.txt", "DaVinciResolve", "general", false},
        {"flame_filter.txt", "com.autodesk.flame", "filter", false},
        {"nuke_filter.txt", "uk.co.thefoundry.nuke", "filter", false},
        {"default_filter.txt", "org.example.host", "filter", false},
        {"transition.txt", "DaVinciResolve", "transition", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        PresetFolders presets;
        // Only the transition case needs a definition of its own. The pointer is declared outside
        // the condition so that the scope, once made, lasts through the describe action and the
        // summary; the other cases leave it null.
        std::unique_ptr<DefinitionScope> scope;
        if (c.transition) scope = std::make_unique<DefinitionScope>(transitionDefinition());
        HostedPlugin hosted(c.hostName);
        ASSERT_EQ(hosted.describeIn(c.context), kOfxStatOK);
        plugintest::expectGolden(c.golden, plugintest::contextSummary(hosted.contextNode(c.context)));
    }
}

// Resolve's Color page feeds one extra input: the selector exists only there,
// in the general context, with more than two inputs.
TEST(DescribeInContextTest, AuxRoutingSelector) {
    // Each false row breaks one condition of the true one: the filter context, only two inputs, or
    // another host.
    const struct {
        const char* hostName;
        const char* context;
        int inputs;
        bool selector;
    } cases[] = {
        {"DaVinciResolve", "general", 3, true},      {"DaVinciResolve", "filter", 3, false},
        {"DaVinciResolve", "general", 2, false},     {"uk.co.thefoundry.nuke", "general", 3, false},
        {"com.autodesk.flame", "general", 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.hostName) + " " + c.context + " " + std::to_string(c.inputs));
        DefinitionText text;
        text.inputs = R"(<source name="Source"/><source name="detail_map"/>)";
        // The optional mask is the third input; without it a single auxiliary input remains beside
        // "Source" and there is nothing to choose between.
        if (c.inputs == 3) text.inputs += R"(<source name="Edge_Mask_In" optional="true"/>)";
        DefinitionScope scope(text.str());
        ASSERT_TRUE(scope.ok);
        PresetFolders presets;
        HostedPlugin hosted(c.hostName);
        ASSERT_EQ(hosted.describeIn(c.context), kOfxStatOK);
        // Group and selector must come and go together, so neither an empty group nor a selector
        // without its parent is left behind.
        EXPECT_EQ(hasParam(hosted, c.context, FK::kAuxRoutingGroup), c.selector);
        EXPECT_EQ(hasParam(hosted, c.context, FK::kAuxInput2Feeds), c.selector);
        if (!c.selector) continue;
        // The options are "None" followed by the inputs after the first, in definition order, with
        // underscores turned into spaces: "Edge_Mask_In" reads "Edge Mask In".
        EXPECT_EQ(options(hosted, c.context, FK::kAuxInput2Feeds),
                  (std::vector<std::string>{"None", "detail map", "Edge Mask In"}));
        const ofxhost::PropertySet& feeds =
            hosted.contextNode(c.context).params().find(FK::kAuxInput2Feeds)->properties();
        // The default is an option index; 1 is the first auxiliary input, "detail map", as 0 is
        // "None".
        EXPECT_EQ(feeds.getInt(kOfxParamPropDefault), 1);
        EXPECT_EQ(feeds.getString(kOfxParamPropParent), FK::kAuxRoutingGroup);
        EXPECT_NE(plugintest::logText().find("[INFO] ✓ Aux routing selector added (2 aux inputs)\n"),
                  std::string::npos);
    }
}

// The two preset menus as the folders hold 0, 1 and 2 presets, in both layouts.
TEST(DescribeInContextTest, PresetMenusFromTheFolders) {
    // The first option of each menu is a heading that reports the preset count, singular for one.
    // "Load Defaults" follows it in the user menu and is not counted, so one user preset gives
    // three options under "Select from 1 preset".
    const struct {
        std::vector<std::string> factoryFiles;
        std::vector<std::string> userFiles;
        std::vector<std::string> factoryOptions;
        bool factoryHidden;
        std::vector<std::string> userOptions;
    } cases[] = {
        {{}, {}, {"(no factory presets)"}, true, {"(no presets found)", ">> Load Defaults <<"}},
        // Only ".xml" in that letter case makes a preset.
        {{"only.xml", "notes.txt", "LOUD.XML"},
         {"mine.xml", "other.Xml"},
         {"Select from 1 preset", "only"},
         false,
         {"Select from 1 preset", ">> Load Defaults <<", "mine"}},
        // Names sort in byte order, upper case first.
        {{"b.xml", "a.xml"},
         {"zeta.xml", "Alpha.xml"},
         {"Select from 2 presets", "a", "b"},
         false,
         {"Select from 2 presets", ">> Load Defaults <<", "Alpha", "zeta"}},
    };
    for (const char* hostName : {"DaVinciResolve", "com.autodesk.flame"}) {
        for (const auto& c : cases) {
            // The trace shows the number of factory files written, not of presets: the second case
            // reports 3 files although just "only.xml" qualifies.
            SCOPED_TRACE(std::string(hostName) + " with " + std::to_string(c.factoryFiles.size()) + " files");
            PresetFolders presets;
            // Empty files are enough because the menu entries come from the file names, with the
            // extension removed.
            for (const std::string& f : c.factoryFiles) writeFile(presets.factoryFolder() + "/" + f, "");
            // The user folder is looked up by the effect's name, so this text must match the name
            // of the effect being described.
            for (const std::string& f : c.userFiles)
                writeFile(presets.userFolder("KRVN Velkon Ash") + "/" + f, "");
            HostedPlugin hosted(hostName);
            ASSERT_EQ(hosted.describeIn("filter"), kOfxStatOK);
            EXPECT_EQ(options(hosted, "filter", FK::kFactoryPresetList), c.factoryOptions);
            EXPECT_EQ(options(hosted, "filter", FK::kPresetList), c.userOptions);
            const ofxhost::PropertySet& factoryList =
                hosted.contextNode("filter").params().find(FK::kFactoryPresetList)->properties();
            // An empty factory menu is hidden, whereas the user menu still offers the defaults
            // when no preset was found.
            EXPECT_EQ(factoryList.getInt(kOfxParamPropSecret) != 0, c.factoryHidden);
        }
    }
}

// Accumulation buffers bring the render-cache controls: on the paged layout's
// Settings page ahead of the preset groups, on no page in the legacy layout.
TEST(DescribeInContextTest, RenderCacheControlsWithAccumulationBuffers) {
    for (bool accumulating : {false, true}) {
        for (const char* hostName : {"DaVinciResolve", "com.autodesk.flame"}) {
            SCOPED_TRACE(std::string(hostName) + (accumulating ? " accumulating" : ""));
            DefinitionText text;
            if (accumulating)
                text.extra = R"(<accumulation_buffers><buffer name="trail"/></accumulation_buffers>)";
            DefinitionScope scope(text.str());
            ASSERT_TRUE(scope.ok);
            PresetFolders presets;
            HostedPlugin hosted(hostName);
            ASSERT_EQ(hosted.describeIn("filter"), kOfxStatOK);
            EXPECT_EQ(hasParam(hosted, "filter", FK::kFlushCache), accumulating);
            EXPECT_EQ(hasParam(hosted, "filter", FK::kFlushCacheCounter), accumulating);
            // The definition brings no pages here, so Flame's come from its groups, and a Settings
            // page exists for that host alone.
            const bool paged = std::string(hostName) == "com.autodesk.flame";
            if (accumulating) {
                const std::string summary = plugintest::contextSummary(hosted.contextNode("filter"));
                // The newline is part of the searched text: in the legacy layout it follows the
                // label directly, which proves that no page is attached to the button.
                EXPECT_NE(summary.find(std::string("PushButton flush_cache label=\"Flush Cache\"") +
                                       (paged ? " page=Settings" : "") + "\n"),
                          std::string::npos)
                    << summary;
                // The counter is a hidden, disabled and non-animating integer, so users neither
                // see nor key it; the line also pins its range of 0 to 999999.
                EXPECT_NE(summary.find(std::string("Integer _flush_cache_counter label=\" \"") +
                                       (paged ? " page=Settings" : "") +
                                       " default=0 range=0..999999 static secret disabled\n"),
                          std::string::npos)
                    << summary;
            }
            ofxhost::Param* settings = hosted.contextNode("filter").params().find(FK::kSettingsPage);
            // Fatal on purpose: the page is dereferenced below whenever the layout is paged.
            ASSERT_EQ(settings != nullptr, paged);
            if (paged) {
                // Child order is the order on the page, so the vectors are compared whole.
                // Inserting at the front puts the button and then its counter ahead of the three
                // groups.
                std::vector<std::string> expected = {FK::kFactoryPresetsGroup, FK::kMyPresetsGroup,
                                                     FK::kBlendHelpGroup};
                if (accumulating)
                    expected.insert(expected.begin(), {FK::kFlushCache, FK::kFlushCacheCounter});
                EXPECT_EQ(settings->properties().getStrings(kOfxParamPropPageChild), expected);
            }
        }
    }
}

// The Flame profile synthesises pages for a definition without them; a
// definition with nothing to lay out stays on the legacy layout, where the
// overlay toggle joins the global blend.
TEST(DescribeInContextTest, FlameWithoutDefinitionPages) {
    const struct {
        const char* name;
        std::string ui;
        bool paged;
        const char* toggleParent;
    } cases[] = {
        {"groups only", R"(<group name="Main Group" open="true"><parameter>amount</parameter></group>)", true,
         FK::kBlendHelpGroup},
        {"nothing to lay out", "", false, FK::kGlobalBlendGroup},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DefinitionText text;
        text.ui = c.ui;
        DefinitionScope scope(text.str());
        ASSERT_TRUE(scope.ok);
        PresetFolders presets;
        HostedPlugin hosted("com.autodesk.flame");
        ASSERT_EQ(hosted.describeIn("filter"), kOfxStatOK);
        EXPECT_EQ(hasParam(hosted, "filter", FK::kSettingsPage), c.paged);
        // Synthesised pages are stored in the factory's definition, so it reports pages although
        // the XML had none. Code that asks it later sees the paged layout.
        EXPECT_EQ(plugintest::factory().getDefinition().hasUIPages(), c.paged);
        // The overlay toggle exists in both layouts and changes only its parent group.
        ofxhost::Param* toggle = hosted.contextNode("filter").params().find(FK::kShowOverlays);
        ASSERT_NE(toggle, nullptr);
        EXPECT_EQ(toggle->properties().getString(kOfxParamPropParent), c.toggleParent);
        // The legacy layout has no page-layout help button, the paged one no Refresh or tutorials button.
        EXPECT_EQ(hasParam(hosted, "filter", FK::kGetHelp), c.paged);
        EXPECT_EQ(hasParam(hosted, "filter", FK::kTutorialsButton), !c.paged);
        EXPECT_FALSE(hasParam(hosted, "filter", FK::kRefreshPresets));
    }
}

// A definition parameter under a framework key wins; the framework's own is
// skipped with an ERROR line and describe-in-context still succeeds.
TEST(DescribeInContextTest, DefinitionKeyCollidingWithFrameworkKey) {
    // The keys are tried in both layouts, since each layout defines the framework's parameters on
    // its own path.
    const struct {
        const char* hostName;
        const char* key;
    } cases[] = {
        {"DaVinciResolve", FK::kBlend},
        {"com.autodesk.flame", FK::kShowOverlays},
        {"com.autodesk.flame", FK::kPresetList},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.hostName) + " " + c.key);
        DefinitionText text;
        // The raw strings break off inside the attribute's quotes, so the key lands between them,
        // as in name="Blend".
        text.parameters =
            std::string(R"(<parameter name=")") + c.key + R"(" type="bool" label="Mine" default="true"/>)";
        text.ui = std::string(R"(<group name="Main Group" open="true"><parameter>)") + c.key +
                  "</parameter></group>";
        DefinitionScope scope(text.str());
        ASSERT_TRUE(scope.ok);
        PresetFolders presets;
        HostedPlugin hosted(c.hostName);
        ASSERT_EQ(hosted.describeIn("filter"), kOfxStatOK);
        ofxhost::Param* param = hosted.contextNode("filter").params().find(c.key);
        ASSERT_NE(param, nullptr);
        // Type and label together tell whose parameter was kept: "Mine" comes from the definition,
        // and the boolean type shows that nothing redefined the key as a choice or a double.
        EXPECT_EQ(param->type(), kOfxParamTypeBoolean);
        EXPECT_EQ(param->properties().getString(kOfxPropLabel), "Mine");
        EXPECT_NE(plugintest::logText().find(std::string("[ERROR] Framework parameter '") + c.key +
                                             "' not defined: the effect definition already uses that name\n"),
                  std::string::npos);
    }
}

// A manager's failure fails the action with its message in the log.
TEST(DescribeInContextTest, ManagerFailureFailsTheAction) {
    // The two hosts lead through different managers, the legacy one and the paged one, and each
    // has its own message.
    const struct {
        const char* hostName;
        const char* message;
    } cases[] = {
        {"DaVinciResolve", "Failed to create parameters from XML"},
        {"com.autodesk.flame", "Failed to create and organize parameters with pages"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostName);
        DefinitionText text;
        text.parameters =
            R"(<parameter name="amount" type="double" label="Amount" default="0.5" min="0" max="1" inc="0.01"/>)";
        DefinitionScope scope(text.str());
        ASSERT_TRUE(scope.ok);
        PresetFolders presets;
        HostedPlugin hosted(c.hostName);
        // The two actions are run one by one so that the host's refusal can be set between them
        // and affects only describe in context.
        ASSERT_EQ(hosted.plugin.describe(), kOfxStatOK);
        // Only the definition's double sets digits: refusing them fails the manager.
        hosted.host.config().refusedProperties = {kOfxParamPropDigits};
        // The failure must reach the host as a status; the reason appears only in the log line
        // checked next.
        EXPECT_EQ(hosted.plugin.describeInContext(kOfxImageEffectContextFilter), kOfxStatFailed);
        EXPECT_NE(
            plugintest::logText().find(
                std::string("[DEBUG] ✗ GenericEffectFactory::describeInContext failed: ") + c.message + "\n"),
            std::string::npos);
    }
}

}  // namespace

namespace {

// The paged layout gets an "Audio" page, between the definition's pages and
// "Settings", only for an audio-reactive definition.
TEST(DescribeInContextTest, AudioPageOnlyForAudioReactiveDefinitions) {
    // Zero slots leave the audio section in the XML with a target, and the definition still does
    // not count as audio-reactive.
    for (int slots : {0, 1}) {
        SCOPED_TRACE(slots);
        DefinitionText text;
        text.pages = R"(<page name="Look"><group>Main Group</group></page>)";
        text.extra = R"(<audio_reactive slots=")" + std::to_string(slots) +
                     R"("><target name="amount"/></audio_reactive>)";
        DefinitionScope scope(text.str());
        ASSERT_TRUE(scope.ok);
        PresetFolders presets;
        HostedPlugin hosted("com.autodesk.flame");
        ASSERT_EQ(hosted.describeIn("filter"), kOfxStatOK);
        std::vector<std::string> pages;
        // Pages are gathered in the order the parameter set holds them, so the comparison checks
        // their sequence as well as their presence.
        for (ofxhost::Param* p : hosted.contextNode("filter").params().params())
            if (p->type() == kOfxParamTypePage) pages.push_back(p->name());
        EXPECT_EQ(pages, slots ? (std::vector<std::string>{"Look", FK::kAudioPage, FK::kSettingsPage})
                               : (std::vector<std::string>{"Look", FK::kSettingsPage}));
    }
}

}  // namespace

namespace {

// The layout chosen per profile and definition, as the log reports it.
TEST(DescribeInContextTest, LayoutChoiceLogLines) {
    // The two Resolve rows end in the same layout but log different reasons: pages that were given
    // but cannot be used, and no pages at all. The page count is printed without a singular form,
    // hence "1 pages".
    const struct {
        const char* hostName;
        bool definitionPages;
        const char* line;
    } cases[] = {
        {"com.autodesk.flame", true, "[INFO] Using page layout for Flame (1 pages)\n"},
        {"DaVinciResolve", true, "[INFO] Resolve does not support pages — using legacy layout\n"},
        {"DaVinciResolve", false, "[INFO] Using legacy single-page layout\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        DefinitionText text;
        if (c.definitionPages) text.pages = R"(<page name="Look"><group>Main Group</group></page>)";
        DefinitionScope scope(text.str());
        ASSERT_TRUE(scope.ok);
        PresetFolders presets;
        HostedPlugin hosted(c.hostName);
        ASSERT_EQ(hosted.plugin.describe(), kOfxStatOK);
        // The reader is created after describe and before describe in context, so that the text it
        // returns begins with the second action's own output. Creating it earlier would break the
        // prefix check below.
        LogReader log(plugintest::logPath());
        ASSERT_EQ(hosted.plugin.describeInContext(kOfxImageEffectContextFilter), kOfxStatOK);
        const std::string lines = log.text();
        // A search backwards from position 0 can match only at the very start, so this demands
        // that the entry line comes first rather than somewhere in the log.
        EXPECT_EQ(lines.rfind("[DEBUG] GenericEffectFactory::describeInContext called, context=2\n", 0), 0u)
            << lines.substr(0, 200);
        EXPECT_NE(lines.find(c.line), std::string::npos);
        EXPECT_NE(lines.find("[INFO] GenericEffectFactory::describeInContext completed successfully\n"),
                  std::string::npos);
    }
}

}  // namespace
