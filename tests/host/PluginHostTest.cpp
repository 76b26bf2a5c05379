// The host driving the test plug-in end to end: describe, parameters of every
// kind, an instance, a multithreaded CPU render, identity, clip preferences,
// instance changed and the exception-to-status chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "HostFixture.h"
#include "ofxGPURender.h"
#include "ofxhost/HostError.h"

namespace ofxhost::testing {
namespace {

// Loads the real test bundle into a host and follows it through describe, instance creation,
// parameter changes and renders. A LoadedPlugin takes an optional host configuration and context,
// and gives access to the host, the plug-in and the instance. Results are checked on the instance
// and its output image, and also in the records of the host: property writes, parameter
// definitions and the plug-in's log lines. Inputs and the output size are set before a render that
// reads them.
TEST(PluginHostTest, DescribeDefinesClipsAndParametersOfEveryKind) {
    // The general context is asked for because the optional Matte clip checked below belongs to
    // it; the transition context has other clips.
    LoadedPlugin loaded({}, kOfxImageEffectContextGeneral);
    EffectNode* d = loaded.plugin.descriptor();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->properties().getString(kOfxPropLabel), "Host Test Effect");
    EXPECT_EQ(d->properties().getStrings(kOfxImageEffectPropSupportedContexts),
              (std::vector<std::string>{kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral,
                                        kOfxImageEffectContextTransition}));
    EXPECT_NE(d->properties().getPointer(kOfxImageEffectPluginPropOverlayInteractV1), nullptr);

    std::vector<std::string> defined;
    for (const ParamDefinition& p : loaded.host.paramDefinitions()) defined.push_back(p.type + " " + p.name);
    const std::vector<std::string> expected{
        "OfxParamTypePage Main",        "OfxParamTypeGroup look",        "OfxParamTypeDouble gain",
        "OfxParamTypeBoolean invert",   "OfxParamTypeInteger count",     "OfxParamTypeChoice mode",
        "OfxParamTypeRGB tint",         "OfxParamTypeRGBA fill",         "OfxParamTypeDouble2D center",
        "OfxParamTypeDouble3D offset3", "OfxParamTypeString label",      "OfxParamTypePushButton bump",
        "OfxParamTypeParametric curve", "OfxParamTypeInteger bumpCount", "OfxParamTypeInteger fail",
        "OfxParamTypeBoolean leak",     "OfxParamTypeInteger delay"};
    // The whole list is compared, so a new, renamed or reordered parameter in the test plug-in has
    // to be entered here too.
    EXPECT_EQ(defined, expected);

    EffectInstance& instance = *loaded.instance;
    std::vector<std::string> clips;
    for (Clip* c : instance.node().clips()) clips.push_back(c->name());
    EXPECT_EQ(clips, (std::vector<std::string>{"Source", "Output", "Matte"}));
    EXPECT_EQ(instance.clip("Matte")->properties().getInt(kOfxImageClipPropOptional), 1);

    // Instance values start at the descriptors' defaults.
    EXPECT_EQ(instance.param("tint")->value(0), (std::vector<double>{1.0, 0.5, 0.25}));
    EXPECT_EQ(instance.param("offset3")->value(0), (std::vector<double>{1.0, 2.0, 3.0}));
    // Choices and integers come out of value() as doubles as well; 1 is the index of the option,
    // not its label.
    EXPECT_EQ(instance.param("mode")->value(0), std::vector<double>{1.0});
    EXPECT_EQ(instance.param("count")->value(0), std::vector<double>{3.0});
    EXPECT_EQ(instance.param("label")->text(0), "hello");
    EXPECT_EQ(instance.param("gain")->properties().getString(kOfxParamPropParent), "look");
    EXPECT_EQ(instance.param("Main")->properties().getStrings(kOfxParamPropPageChild),
              (std::vector<std::string>{"look", "gain"}));
    // The curve starts with control points of its own, unlike the bare parameter defined without a
    // plug-in, which begins empty.
    EXPECT_EQ(instance.param("curve")->curve(0).size(), 2u);
}

TEST(PluginHostTest, TheBundleCarriesItsResourcesAndDeviceRuntime) {
    const std::string contents = std::string(OFXHOST_TEST_BUNDLE) + "/Contents/";
    EXPECT_TRUE(std::ifstream(contents + "Resources/presets/readme.txt").good());
#ifdef VA_CPU_RUNTIME_FILE
    // The device runtime is looked for only where the build names its file, so a build without it
    // still passes.
    EXPECT_TRUE(std::ifstream(contents + "Linux-x86-64/" VA_CPU_RUNTIME_FILE).good());
#endif
}

TEST(PluginHostTest, TransitionContextHasItsOwnClips) {
    LoadedPlugin loaded({}, kOfxImageEffectContextTransition);
    EffectInstance& instance = *loaded.instance;
    std::vector<std::string> clips;
    for (Clip* c : instance.node().clips()) clips.push_back(c->name());
    EXPECT_EQ(clips, (std::vector<std::string>{"SourceFrom", "SourceTo", "Output"}));
    EXPECT_EQ(instance.node().properties().getString(kOfxImageEffectPropContext),
              kOfxImageEffectContextTransition);
    // Only SourceFrom is given an image. SourceTo stays unconnected, and the render must still
    // return kOfxStatOK.
    instance.setInput("SourceFrom", std::make_shared<HostImage>(ramp(3, 3)));
    instance.setOutputSize(3, 3);
    // The value goes in as text, by the same path as a value from the command line.
    instance.setFromText("Transition", "0.5");
    HostImage out;
    ASSERT_EQ(instance.render(0, &out), kOfxStatOK);
    EXPECT_FLOAT_EQ(out.pixel(2, 1)[0], 0.02f);
}

TEST(PluginHostTest, RefusedOptionalPropertiesDoNotFailDescribe) {
    HostConfig config;
    // The plug-in tries to set these while it describes itself. The host answers as if it did not
    // know them, and the plug-in has to load all the same.
    config.refusedProperties = {kOfxImageEffectPropCudaRenderSupported,
                                kOfxImageEffectPropCudaStreamSupported};
    LoadedPlugin loaded(config);
    const auto writes = loaded.host.propertyWrites();
    const auto refused = std::find_if(writes.begin(), writes.end(), [](const PropertyWrite& w) {
        return w.property == kOfxImageEffectPropCudaRenderSupported;
    });
    // Ends the test when the plug-in made no such write, since the iterator is dereferenced next.
    ASSERT_NE(refused, writes.end());
    EXPECT_EQ(refused->owner, "effect descriptor");
    EXPECT_EQ(refused->status, kOfxStatErrUnknown);
    // A refused write leaves no trace in the descriptor, though the host's record of writes holds
    // it.
    EXPECT_FALSE(loaded.plugin.descriptor()->properties().has(kOfxImageEffectPropCudaRenderSupported));
}

TEST(PluginHostTest, ThePluginSeesTheHostItIsPosingAs) {
    struct Case {
        HostConfig config;
        std::string expected;
    };
    std::vector<Case> cases;
    // The name appears twice in the expected line because forHost gives the host a label equal to
    // its name; the versioned case below sets another label and shows the two apart.
    for (const char* name : {"DaVinciResolve", "com.autodesk.flame", "uk.co.thefoundry.nuke",
                             "com.blackmagicdesign.Fusion", "org.example.Other"})
        cases.push_back(
            {HostConfig::forHost(name), std::string("host ") + name + " " + name + " 1.0.0 overlays=1"});
    HostConfig versioned = HostConfig::forHost("org.example.Other");
    versioned.label = "Other";
    // The three numbers are joined with dots in the plug-in's log: 19, 1 and 4 read as 19.1.4.
    versioned.version[0] = 19;
    versioned.version[1] = 1;
    versioned.version[2] = 4;
    versioned.supportsOverlays = false;
    cases.push_back({versioned, "host org.example.Other Other 19.1.4 overlays=0"});
    HostConfig anonymous;
    // The host then has no name property, and the plug-in must cope with its absence instead of
    // failing to load.
    anonymous.describeHost = false;
    cases.push_back({anonymous, "host none"});
    for (const Case& c : cases) {
        LoadedPlugin loaded(c.config);
        // The configuration acts at load time, so each case needs a plug-in loaded anew. Exactly
        // one host line is expected from it.
        EXPECT_EQ(loaded.logs("host"), std::vector<std::string>{c.expected});
    }
}

TEST(PluginHostTest, RendersThroughTheMultithreadSuite) {
    LoadedPlugin loaded;
    EffectInstance& instance = *loaded.instance;
    // A copy of the source is kept here, because the expected pixels are computed from it after
    // the render.
    const HostImage source = ramp(64, 48);
    instance.setInput("Source", std::make_shared<HostImage>(source));
    instance.setOutputSize(64, 48);
    ASSERT_EQ(instance.setFromText("gain", "2"), kOfxStatOK);
    HostImage out;
    ASSERT_EQ(instance.render(0, &out), kOfxStatOK);
    ASSERT_EQ(out.width, 64);
    // The four corners are enough to notice a first or last row or column that no thread rendered.
    for (int y : {0, 47})
        for (int x : {0, 63}) {
            EXPECT_FLOAT_EQ(out.pixel(x, y)[0], 2 * source.pixel(x, y)[0]);
            EXPECT_FLOAT_EQ(out.pixel(x, y)[2], 2 * source.pixel(x, y)[2]);
            EXPECT_FLOAT_EQ(out.pixel(x, y)[3], 0.5f);
        }
    const auto renders = loaded.logs("render");
    // One line for the whole render, however many threads shared the rows.
    ASSERT_EQ(renders.size(), 1u);
    // On a machine with one hardware thread a render on a single thread is correct, so the thread
    // count is only checked where there are more.
    if (std::thread::hardware_concurrency() > 1) {
        EXPECT_NE(renders[0], "render threads=1 memory=host");
    }
    EXPECT_NE(renders[0].find("memory=host"), std::string::npos);
    // Each source image the plug-in fetched during the render must have been given back by now.
    EXPECT_EQ(instance.unreleasedImages(), 0);
}

TEST(PluginHostTest, AnimatedParametersAreReadAtTheRenderTime) {
    LoadedPlugin loaded;
    EffectInstance& instance = *loaded.instance;
    instance.setInput("Source", std::make_shared<HostImage>(ramp(4, 4)));
    instance.setOutputSize(4, 4);
    instance.param("gain")->setValueAtTime(0, {1.0});
    instance.param("gain")->setValueAtTime(10, {3.0});
    HostImage out;
    ASSERT_EQ(instance.render(5, &out), kOfxStatOK);
    // Halfway between the keys the gain is 1 + 0.5 * (3 - 1) = 2, and the ramp's red at x = 3 is
    // 0.03. A gain read at time 0 would give 0.03 instead.
    EXPECT_FLOAT_EQ(out.pixel(3, 0)[0], 2 * 0.03f);
}

TEST(PluginHostTest, IdentityAndClipPreferences) {
    LoadedPlugin loaded;
    EffectInstance& instance = *loaded.instance;
    // No parameter has been touched yet: the defaults change nothing in the picture, so the
    // plug-in names the clip and the time to use in place of a render.
    IdentityResult identity = instance.isIdentity(3.0);
    EXPECT_TRUE(identity.identity);
    EXPECT_EQ(identity.clip, "Source");
    EXPECT_EQ(identity.time, 3.0);
    instance.setFromText("invert", "true");
    identity = instance.isIdentity(3.0);
    EXPECT_FALSE(identity.identity);
    // A render that is needed is reported by the default reply, which is no error.
    EXPECT_EQ(identity.status, kOfxStatReplyDefault);

    // The preferences are written into a property set made here, not into the instance's own
    // properties.
    PropertySet preferences(&loaded.host, "preferences");
    EXPECT_EQ(instance.getClipPreferences(preferences), kOfxStatOK);
    EXPECT_EQ(preferences.getInt(kOfxImageEffectFrameVarying), 1);
}

TEST(PluginHostTest, PluginWritesDeliverInstanceChangedDeferredOrReentrant) {
    struct Case {
        bool reentrant;
        std::vector<std::string> order;
    };
    // Pressing bump makes the plug-in write bumpCount from inside its own changed action.
    // Deferred, the second notice waits until the first action has returned; reentrant, it is
    // nested between the first action's two log lines.
    const std::vector<Case> cases{
        {false,
         {"changed bump user", "changed bump done", "changed bumpCount plugin", "changed bumpCount done"}},
        {true,
         {"changed bump user", "changed bumpCount plugin", "changed bumpCount done", "changed bump done"}},
    };
    for (const Case& c : cases) {
        HostConfig config;
        config.reentrantInstanceChanged = c.reentrant;
        LoadedPlugin loaded(config);
        ASSERT_EQ(loaded.instance->press("bump"), kOfxStatOK);
        EXPECT_EQ(loaded.logs("changed"), c.order) << "reentrant=" << c.reentrant;
        // One press counts once in either mode; only the order of the notices differs.
        EXPECT_EQ(loaded.instance->param("bumpCount")->value(0), std::vector<double>{1.0});
    }
}

TEST(PluginHostTest, ExceptionsBecomeStatusesAtTheEntryPoint) {
    LoadedPlugin loaded;
    EffectInstance& instance = *loaded.instance;
    instance.setOutputSize(8, 8);
    // The parameter picks what goes wrong in the render. The case 0 comes last on purpose: the
    // same instance must still render after three failures.
    const std::vector<std::pair<int, OfxStatus>> cases{
        {1, kOfxStatErrMemory}, {2, kOfxStatErrValue}, {3, kOfxStatFailed}, {0, kOfxStatOK}};
    for (const auto& c : cases) {
        // Set on the Param itself, not through setFromText.
        instance.param("fail")->setValue({double(c.first)});
        // No image is passed, as only the status matters here.
        EXPECT_EQ(instance.render(0), c.second) << "fail=" << c.first;
    }
}

// The host's messages name every status the headers declare, the image
// effect and GPU ones too, and give the number of any other.
TEST(PluginHostTest, StatusesAreNamedInMessages) {
    // The last number belongs to no declared status and must come back as a number, not as an
    // empty name.
    const std::vector<std::pair<OfxStatus, std::string>> cases{
        {kOfxStatOK, "kOfxStatOK"},
        {kOfxStatReplyDefault, "kOfxStatReplyDefault"},
        {kOfxStatErrImageFormat, "kOfxStatErrImageFormat"},
        {kOfxStatGPUOutOfMemory, "kOfxStatGPUOutOfMemory"},
        {kOfxStatGPURenderFailed, "kOfxStatGPURenderFailed"},
        {77, "status 77"}};
    for (const auto& [status, name] : cases) EXPECT_EQ(statusName(status), name);
}

TEST(PluginHostTest, CommandLineValuesAreCheckedAgainstTheKind) {
    LoadedPlugin loaded;
    EffectInstance& instance = *loaded.instance;
    instance.setFromText("center", "0.25,0.75");
    // An option's label is accepted as well as its index. Multiply is option 0 and the default is
    // 1, so the value read below can only come from this call.
    instance.setFromText("mode", "Multiply");
    instance.setFromText("label", "a b");
    EXPECT_EQ(instance.param("center")->value(0), (std::vector<double>{0.25, 0.75}));
    EXPECT_EQ(instance.param("mode")->value(0), std::vector<double>{0.0});
    EXPECT_EQ(instance.param("label")->text(0), "a b");
    // Each entry pairs a name and a text with the exact message. 1.5 is refused for an integer,
    // not rounded, and 7 is refused for a choice of two options, not clamped. The push button is
    // refused for an empty text too.
    const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> errors{
        {{"nope", "1"}, "unknown parameter 'nope'"},
        {{"gain", "abc"}, "bad value 'abc' for parameter 'gain' (double expects 1 number)"},
        {{"center", "1"}, "bad value '1' for parameter 'center' (double2d expects 2 numbers)"},
        {{"count", "1.5"}, "bad value '1.5' for parameter 'count' (integer expects 1 integer)"},
        {{"invert", "maybe"}, "bad value 'maybe' for parameter 'invert' (boolean expects true or false)"},
        {{"mode", "7"},
         "bad value '7' for parameter 'mode' (choice expects an option index from 0 to 1 or an option "
         "label)"},
        {{"bump", "1"}, "parameter 'bump' is a push button: it is pressed, not set"},
        {{"bump", ""}, "parameter 'bump' is a push button: it is pressed, not set"},
    };
    // checkText throws as setFromText does, and sets nothing either way.
    for (const auto& e : errors)
        for (const bool set : {true, false}) {
            // Both functions run through the same list, so their messages cannot drift apart.
            try {
                if (set)
                    instance.setFromText(e.first.first, e.first.second);
                else
                    instance.checkText(e.first.first, e.first.second);
                // Reached only when nothing was thrown.
                ADD_FAILURE() << "no error for " << e.first.first;
            } catch (const HostError& error) {
                EXPECT_EQ(std::string(error.what()), e.second);
            }
        }
    // The refused attempts on bump did not press it either.
    EXPECT_EQ(instance.param("bumpCount")->value(0), std::vector<double>{0.0});
    // These two values are valid, so nothing is thrown, and the values set earlier must still be
    // there afterwards.
    instance.checkText("mode", "1");
    instance.checkText("label", "c");
    EXPECT_EQ(instance.param("mode")->value(0), std::vector<double>{0.0});
    EXPECT_EQ(instance.param("label")->text(0), "a b");
}

}  // namespace
}  // namespace ofxhost::testing
