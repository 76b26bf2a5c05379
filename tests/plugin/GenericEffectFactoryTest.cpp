// The plug-in hook, the factory's construction and identifiers, and describe
// through the headless host.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "PluginTestSupport.h"
#include "ofxGPURender.h"
#include "ofxhost/EffectInstance.h"
#include "plugin/ProductSettings.h"

#ifdef VA_HAVE_CUDACPU_TESTING
#include "cudacpu_testing.h"
#endif

namespace {

using plugintest::DefinitionScope;
using plugintest::DefinitionText;
using plugintest::HostedPlugin;
using plugintest::propText;

// Runs on the shipped definition, so the literals below must change together with that
// definition's file name, name and version.
TEST(GenericPluginTest, ListsOnePluginWithTheFactorysIdentity) {
    OfxPlugin* plugin = plugintest::listedPlugin();
    ASSERT_NE(plugin, nullptr);
    // With one plug-in listed, 0 is the only valid index, so 1 is the first past the end and has
    // to give null.
    EXPECT_EQ(OfxGetNumberOfPlugins(), 1);
    EXPECT_EQ(OfxGetPlugin(1), nullptr);
    EXPECT_STREQ(plugin->pluginApi, "OfxImageEffectPluginAPI");
    EXPECT_EQ(plugin->apiVersion, 1);
    EXPECT_STREQ(plugin->pluginIdentifier, "com.korvanevfx.velkon_ash");
    EXPECT_EQ(plugin->pluginVersionMajor, 1u);
    EXPECT_EQ(plugin->pluginVersionMinor, 0u);

    GenericEffectFactory& factory = plugintest::factory();
    EXPECT_EQ(factory.getPluginIdentifier(), "com.korvanevfx.velkon_ash");
    // The UID is the identifier with the major and minor version appended without a separator:
    // version 1.0 gives the final "10".
    EXPECT_EQ(factory.getUID(), "com.korvanevfx.velkon_ash10");
    EXPECT_EQ(factory.getDefinition().getName(), "KRVN Velkon Ash");
    EXPECT_EQ(GenericEffectFactory::getBundlePath(), "");

    // The hook opened the log named after the product at INFO.
    const std::string log = plugintest::logText() + readFile(plugintest::logPath() + ".1");
    // The searched text is the current log followed by its ".1" file, so a line is found whichever
    // of the two holds it.
    EXPECT_NE(log.find("[INFO] Creating factory for effect: velkon_ash\n"), std::string::npos);
    EXPECT_NE(log.find(std::string("[INFO] XML path: ") + ProductSettings::kDefinitionPath + "\n"),
              std::string::npos);
}

TEST(GenericEffectFactoryTest, IdentifierFromDefinitionPath) {
    // The identifier takes what follows the last slash or backslash, less the last extension only:
    // "glow.v2.xml" keeps "glow.v2". The dot in "/fx.d/noextension" belongs to a folder, so it
    // must not cut the name short.
    const struct {
        const char* path;
        const char* identifier;
    } cases[] = {
        {"/usr/OFX/Plugins/velkon_ash.ofx.bundle/Contents/effects/velkon_ash.xml",
         "com.korvanevfx.velkon_ash"},
        {"C:\\fx\\bundle.d\\glow.v2.xml", "com.korvanevfx.glow.v2"},
        {"/fx.d/noextension", "com.korvanevfx.noextension"},
        {"plainname", "com.korvanevfx.plainname"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GenericEffectFactory::generatePluginIdentifier(c.path), c.identifier) << c.path;

    // The member form: category and name in lower case, blanks as dots.
    EXPECT_EQ(plugintest::factory().generatePluginIdentifier(), "com.korvanevfx.korvane.vfx.krvn.velkon.ash");
}

TEST(GenericEffectFactoryTest, DefinitionDebugLevelAppliesBeforeRegistration) {
    // Listing the plug-in runs the hook that opens the log, so the log exists even when this test
    // runs alone.
    plugintest::listedPlugin();
    // With "error" the level line is expected to be missing because it is itself an INFO line,
    // which that level filters out. With "info" it appears, but the DEBUG registration line does
    // not.
    const struct {
        const char* level;
        bool levelLine;         // "Debug level set from XML" written
        bool registrationLine;  // the DEBUG registration line written
    } cases[] = {
        {"none", false, false}, {"", false, false},      {"debug", true, true},
        {"info", true, false},  {"error", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        // Without this reset the level left by one case would decide what the next one logs: after
        // "debug", for instance, a following case would start with DEBUG lines let through.
        Logger::getInstance()->setDebugLevel(LOG_INFO);  // as the plug-in hook leaves it
        DefinitionText text;
        text.name = "Level Test";
        text.debugLevel = c.level;
        // Created anew in each case, before the factory: the cases that expect a line to be
        // missing would otherwise find the one written by an earlier case.
        LogReader capture(plugintest::logPath());
        {
            GenericEffectFactory factory(ProductSettings::kDefinitionPath, text.str().c_str());
            // The identifier comes from the path argument and not from the XML text, whose name
            // here is "Level Test".
            EXPECT_EQ(factory.getPluginIdentifier(), "com.korvanevfx.velkon_ash");
        }
        const std::string lines = capture.text();
        // Expected in every case, "error" included, so this INFO line has to be written before the
        // definition's own level takes effect.
        EXPECT_NE(lines.find("[INFO] Loaded XML from embedded binary (release build)\n"), std::string::npos);
        // Comparing "was found" with the expected flag lets one check cover both presence and
        // absence.
        EXPECT_EQ(lines.find(std::string("[INFO] Debug level set from XML: ") + c.level + "\n") !=
                      std::string::npos,
                  c.levelLine);
        EXPECT_EQ(lines.find(
                      "[DEBUG] Registered XML definition for 'Level Test' with EffectDefinitionRegistry\n") !=
                      std::string::npos,
                  c.registrationLine);
    }
    // The throwaway factories registered their own definitions: put the
    // listed factory's back, with its level.
    plugintest::restoreShippedDefinition();
}

TEST(GenericEffectFactoryTest, UnparsableDefinitionThrows) {
    plugintest::listedPlugin();
    // An empty text, an unclosed element, and well-formed XML whose effect element has no content:
    // the last shows that being well-formed is not enough. All three must end in the same
    // exception message.
    for (const char* text : {"", "<effect>", "<effect name=\"x\" category=\"y\"></effect>"}) {
        try {
            GenericEffectFactory factory(ProductSettings::kDefinitionPath, text);
            // Reached only when the constructor returns. The failure is not fatal, so the
            // remaining texts are still tried and the restore after the loop still runs.
            ADD_FAILURE() << "no exception for: " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to parse embedded XML");
        }
    }
    // Later tests read the definition through the shared factory and registry, so they must not
    // depend on what the failed constructions left there.
    plugintest::restoreShippedDefinition();
}

// The main descriptor's properties after describe, as one line.
std::string describeSnapshot(const ofxhost::EffectNode& node) {
    const ofxhost::PropertySet& p = node.properties();
    std::string line;
    // Appends "key=value", with a blank before each entry but the first. In the expected strings a
    // property with several values reads as a comma-separated list, and one that was not set reads
    // "-".
    auto add = [&](const char* key, const char* property) {
        line += std::string(line.empty() ? "" : " ") + key + "=" + propText(p, property);
    };
    // The order of these calls is the order of the expected strings. The first eleven entries, up
    // to noSpatial, make up kFilterFlags; the last five are spelled out by each test. A new or
    // moved entry means changing both.
    add("contexts", kOfxImageEffectPropSupportedContexts);
    add("depths", kOfxImageEffectPropSupportedPixelDepths);
    add("single", kOfxImageEffectPluginPropSingleInstance);
    add("frameThreading", kOfxImageEffectPluginPropHostFrameThreading);
    add("multiRes", kOfxImageEffectPropSupportsMultiResolution);
    add("tiles", kOfxImageEffectPropSupportsTiles);
    add("temporal", kOfxImageEffectPropTemporalClipAccess);
    add("twice", kOfxImageEffectPluginPropFieldRenderTwiceAlways);
    add("PARs", kOfxImageEffectPropSupportsMultipleClipPARs);
    add("safety", kOfxImageEffectPluginRenderThreadSafety);
    add("noSpatial", kOfxImageEffectPropNoSpatialAwareness);
    add("sequential", kOfxImageEffectInstancePropSequentialRender);
    add("cuda", kOfxImageEffectPropCudaRenderSupported);
    add("stream", kOfxImageEffectPropCudaStreamSupported);
    add("opencl", kOfxImageEffectPropOpenCLRenderSupported);
    add("metal", kOfxImageEffectPropMetalRenderSupported);
    return line;
}

// Ends without a trailing blank, so whatever is appended has to start with one, as in "
// sequential=-".
const char* const kFilterFlags =
    "contexts=OfxImageEffectContextFilter,OfxImageEffectContextGeneral depths=OfxBitDepthFloat single=0 "
    "frameThreading=0 multiRes=0 tiles=0 temporal=0 twice=0 PARs=0 safety=OfxImageEffectRenderInstanceSafe "
    "noSpatial=false";

// Varies the kernels, context and buffers of the definition and compares the whole snapshot, so a
// property that changes unexpectedly fails the case too.
TEST(GenericEffectFactoryTest, DescribeDeclaresContextsFlagsAndGpuSupport) {
    DefinitionText transition;
    transition.context = "transition";
    transition.kernels = R"(<cuda file="wipe.cu"/><opencl file="wipe.cl"/><metal file="wipe.metal"/>)";
    DefinitionText metalOnly;
    metalOnly.kernels = R"(<metal file="m.metal"/>)";
    DefinitionText openclOnly;
    openclOnly.kernels = R"(<opencl file="o.cl"/>)";
    DefinitionText accumulating;
    accumulating.extra = R"(<accumulation_buffers><buffer name="trail"/></accumulation_buffers>)";

    // Support follows the kernels named in the definition: an OpenCL file alone gives opencl=true
    // and leaves cuda and stream unset. Metal stays "-" on this host even where a Metal kernel is
    // the only one. Accumulation buffers turn sequential from "-" into 2.
    const struct {
        const char* name;
        std::string definition;  // empty: the shipped one
        std::string expected;
    } cases[] = {
        {"shipped (cuda and metal kernels)", "",
         std::string(kFilterFlags) + " sequential=- cuda=true stream=true opencl=- metal=-"},
        {"transition with all platforms", transition.str(),
         "contexts=OfxImageEffectContextTransition depths=OfxBitDepthFloat single=0 frameThreading=0 "
         "multiRes=0 "
         "tiles=0 temporal=0 twice=0 PARs=0 safety=OfxImageEffectRenderInstanceSafe noSpatial=false "
         "sequential=- cuda=true stream=true opencl=true metal=-"},
        {"metal only", metalOnly.str(),
         std::string(kFilterFlags) + " sequential=- cuda=- stream=- opencl=- metal=-"},
        {"opencl only", openclOnly.str(),
         std::string(kFilterFlags) + " sequential=- cuda=- stream=- opencl=true metal=-"},
        {"accumulation buffers", accumulating.str(),
         std::string(kFilterFlags) + " sequential=2 cuda=true stream=true opencl=- metal=-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the if and ahead of the hosted plug-in, so the definition stays in
        // place during describe and is released only after the plug-in is gone.
        std::unique_ptr<DefinitionScope> scope;
        if (!c.definition.empty()) {
            scope = std::make_unique<DefinitionScope>(c.definition);
            ASSERT_TRUE(scope->ok);
        }
        HostedPlugin hosted("DaVinciResolve");
        // Fatal on failure, because the descriptor is dereferenced right after.
        ASSERT_EQ(hosted.plugin.describe(), kOfxStatOK);
        EXPECT_EQ(describeSnapshot(*hosted.plugin.descriptor()), c.expected);
        const ofxhost::PropertySet& p = hosted.plugin.descriptor()->properties();
        // Compared with the definition the factory holds at this moment rather than with literals,
        // so the same checks serve the shipped definition and the replaced ones.
        EXPECT_EQ(p.getString(kOfxPropLabel), plugintest::factory().getDefinition().getName());
        EXPECT_EQ(p.getString(kOfxImageEffectPluginPropGrouping),
                  plugintest::factory().getDefinition().getCategory());
        EXPECT_EQ(p.getString(kOfxPropPluginDescription),
                  plugintest::factory().getDefinition().getDescription());
    }
}

// Hosts may refuse the two optional properties: describe goes on without them.
TEST(GenericEffectFactoryTest, HostRefusingOptionalPropertiesStillDescribes) {
    // Accumulation buffers make describe set the sequential render property, which it leaves alone
    // for a plain definition; without them there would be no second refusal to test.
    DefinitionText accumulating;
    accumulating.extra = R"(<accumulation_buffers><buffer name="trail"/></accumulation_buffers>)";
    DefinitionScope scope(accumulating.str());
    ASSERT_TRUE(scope.ok);

    LogReader capture(plugintest::logPath());
    HostedPlugin hosted("DaVinciResolve");
    // The refusals have to be in place before describe, which is when the properties are set.
    hosted.host.config().refusedProperties = {kOfxImageEffectPropNoSpatialAwareness,
                                              kOfxImageEffectInstancePropSequentialRender};
    ASSERT_EQ(hosted.plugin.describe(), kOfxStatOK);
    // Written out in full because kFilterFlags ends in noSpatial=false. Against the accumulation
    // case of the test above, only noSpatial (false to "-") and sequential (2 to "-") differ.
    EXPECT_EQ(
        describeSnapshot(*hosted.plugin.descriptor()),
        "contexts=OfxImageEffectContextFilter,OfxImageEffectContextGeneral depths=OfxBitDepthFloat single=0 "
        "frameThreading=0 multiRes=0 tiles=0 temporal=0 twice=0 PARs=0 "
        "safety=OfxImageEffectRenderInstanceSafe noSpatial=- sequential=- cuda=true stream=true opencl=- "
        "metal=-");
    const std::string lines = capture.text();
    // The skip notes are DEBUG lines, so this check also depends on the log level in force during
    // describe.
    EXPECT_NE(lines.find("[DEBUG]   setNoSpatialAwareness not supported by host (skipped)\n"),
              std::string::npos);
    EXPECT_NE(lines.find("[DEBUG]   setSequentialRender not supported by host (skipped)\n"),
              std::string::npos);
    EXPECT_NE(lines.find("[INFO] GenericEffectFactory::describe completed successfully\n"),
              std::string::npos);
}

// A host that refuses a required property ends describe with the status of
// the refusal, after the exception line.
TEST(GenericEffectFactoryTest, RefusedRequiredPropertyFailsDescribe) {
    DefinitionScope scope(DefinitionText().str());
    ASSERT_TRUE(scope.ok);
    LogReader capture(plugintest::logPath());
    HostedPlugin hosted("DaVinciResolve");
    hosted.host.config().refusedProperties = {kOfxImageEffectPropSupportedPixelDepths};
    // Any status other than kOfxStatOK passes; the test does not pin down which one the refusal
    // produces.
    EXPECT_NE(hosted.plugin.describe(), kOfxStatOK);
    // Only the prefix is matched, since the rest of the line is the text of the exception.
    EXPECT_NE(capture.text().find("[ERROR] EXCEPTION in describe(): "), std::string::npos);
}

// describe detects the host afresh each time and logs its CUDA trust.
TEST(GenericEffectFactoryTest, DescribeDetectsTheHostEachTime) {
    DefinitionScope scope(DefinitionText().str());
    ASSERT_TRUE(scope.ok);
    // The last host offers no description, so detection falls back to the default profile:
    // "Unknown Host", without CUDA.
    const struct {
        const char* hostName;
        bool describeHost;
        const char* displayName;
        bool cudaReported;
    } cases[] = {
        {"com.autodesk.flame", true, "Flame", false},
        {"DaVinciResolve", true, "Resolve", true},
        {"org.example.host", false, "Unknown Host", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostName);
        LogReader capture(plugintest::logPath());
        HostedPlugin hosted(c.hostName, c.describeHost);
        ASSERT_EQ(hosted.plugin.describe(), kOfxStatOK);
        // All cases share one factory, so a result kept from the first describe would still read
        // "Flame" in the second case.
        EXPECT_EQ(plugintest::factory().getHostCapabilities().displayName, c.displayName);
        const std::string lines = capture.text();
        EXPECT_NE(lines.find(std::string("[INFO] Host '") + c.displayName +
                             "' reportsCudaSupport: " + (c.cudaReported ? "true" : "false") + "\n"),
                  std::string::npos);
        // The fallback line must appear exactly when the host gave no description, hence the
        // negated flag.
        EXPECT_EQ(
            lines.find("HostCapabilities::detect() - no host description available, using default profile") !=
                std::string::npos,
            !c.describeHost);
    }
}

#ifdef VA_HAVE_CUDACPU_TESTING
// Only hosts trusted to render with CUDA pay for the context warm-up; the
// others make no CUDA call at all.
TEST(GenericEffectFactoryTest, CudaWarmUpOnlyOnCudaReportingProfiles) {
    const struct {
        const char* hostName;
        long calls;  // of each of cudaFree and cudaDeviceSynchronize
    } cases[] = {
        {"DaVinciResolve", 1},     {"uk.co.thefoundry.nuke", 1}, {"com.blackmagicdesign.Fusion", 1},
        {"com.autodesk.flame", 0}, {"org.example.host", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostName);
        HostedPlugin hosted(c.hostName);
        // Reset after the plug-in is hosted and just before describe, so that only calls made by
        // describe are counted.
        cudacpu::testing::resetCounters();
        ASSERT_EQ(hosted.plugin.describe(), kOfxStatOK);
        EXPECT_EQ(cudacpu::testing::callCount("cudaFree"), c.calls);
        EXPECT_EQ(cudacpu::testing::callCount("cudaDeviceSynchronize"), c.calls);
    }
}

// A machine without a usable GPU still completes describe.
TEST(GenericEffectFactoryTest, WarmUpIgnoresCudaErrors) {
    HostedPlugin hosted("DaVinciResolve");
    // The switch is global to the CPU runtime. It is turned off again before the status is
    // checked, so that later tests find a device whatever the outcome.
    cudacpu::testing::setNoDevice(true);
    const OfxStatus status = hosted.plugin.describe();
    cudacpu::testing::setNoDevice(false);
    EXPECT_EQ(status, kOfxStatOK);
}

// The warm-up leaves no error pending on the describing thread, where it
// would be taken for the error of the thread's first kernel launch.
TEST(GenericEffectFactoryTest, WarmUpLeavesNoErrorBehind) {
    // Each of the two warm-up calls fails in its own round, since an error from either one could
    // stay pending.
    for (const char* failing : {"cudaFree", "cudaDeviceSynchronize"}) {
        SCOPED_TRACE(failing);
        HostedPlugin hosted("DaVinciResolve");
        cudacpu::testing::failCall(failing, 1, cudaErrorUnknown);
        EXPECT_EQ(hosted.plugin.describe(), kOfxStatOK);
        cudacpu::testing::clearFailures();
        // Peeking leaves the pending error in place, so the check does not alter what it observes.
        // The cudaGetLastError call after it does clear the error, so a failure in the first round
        // cannot spill into the second.
        EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
        cudaGetLastError();
    }
}

// The CPU build declares CUDA render and stream support only to a host that
// makes its device images and stream with the CPU device runtime (the test
// host's switch); to any other host it declares none.
TEST(GenericEffectFactoryTest, CpuBuildDeclaresCudaOnlyToAHostSharingItsRuntime) {
    for (bool shares : {true, false}) {
        SCOPED_TRACE(shares);
        HostedPlugin hosted("DaVinciResolve");
        // Set before describe, which decides on CUDA support from it.
        hosted.host.config().sharesDeviceRuntime = shares;
        ASSERT_EQ(hosted.plugin.describe(), kOfxStatOK);
        // Sharing gives the same line as the shipped definition in the snapshot test above; not
        // sharing turns only cuda and stream into "-", and describe still succeeds.
        EXPECT_EQ(describeSnapshot(*hosted.plugin.descriptor()),
                  std::string(kFilterFlags) + " sequential=- cuda=" + (shares ? "true" : "-") +
                      " stream=" + (shares ? "true" : "-") + " opencl=- metal=-");
    }
}
#endif

}  // namespace

namespace {

// The host gets a working instance of the described context.
TEST(GenericEffectFactoryTest, CreateInstanceMakesTheEffect) {
    // Declared first and therefore destroyed last, after the instance and the plug-in that may use
    // the folders.
    plugintest::PresetFolders presets;
    HostedPlugin hosted("DaVinciResolve");
    // Declared after the hosted plug-in, so the instance is destroyed before the plug-in that
    // created it.
    std::unique_ptr<ofxhost::EffectInstance> instance =
        hosted.plugin.createInstance(kOfxImageEffectContextFilter);
    ASSERT_NE(instance, nullptr);
    // "Output" is the clip name OpenFX prescribes for an effect's result. Finding it and a
    // parameter shows that the instance received both its clips and its parameters.
    EXPECT_NE(instance->clip("Output"), nullptr);
    EXPECT_NE(instance->param("Blend"), nullptr);
}

}  // namespace
