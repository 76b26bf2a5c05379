// The entry points and the main entry, driven the way a host drives them:
// OfxGetPlugin, setHost, then actions with property sets.  The plug-in of
// this test program is one factory whose behaviour each test sets.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "SupportFakeHost.h"
#include "ofxsImageEffect.h"

namespace {

using supporttest::FakeEffect;
using supporttest::FakeHost;
using supporttest::H;
using supporttest::Props;

// Passed to the factory and compared with what the plug-in record reports.
const char* const kPluginId = "com.example.supporttest";

// What the test plug-in does; reset by the fixture.
struct Behaviour {
    // An empty function means the step does nothing; the callers test for that before calling.
    std::function<void(OFX::ImageEffectDescriptor&)> describe;
    std::function<void(OFX::ImageEffectDescriptor&, OFX::ContextEnum)> describeInContext;
    std::function<void()> render;
    bool constructorThrows = false;
    bool identity = false;
    // When false, isIdentity returns a null clip, whatever identity says.
    bool identityClip = true;
    OFX::RenderArguments lastRender;
    std::vector<std::string> changedParams;
    // Raised at the end of a successful TestEffect construction and lowered in the destructor, so
    // a leaked or doubly destroyed effect shows as a wrong count.
    int liveInstances = 0;
};

// One object for the whole program, created on first use. The factory and the effects are created
// by the support layer, so tests cannot hand them settings directly and both sides meet here.
Behaviour& behaviour() {
    static Behaviour b;
    return b;
}

class TestEffect : public OFX::ImageEffect {
  public:
    // The throw comes before the count is raised. C++ does not run the destructor of an object
    // whose constructor threw, so raising it earlier would leave the count one too high.
    explicit TestEffect(OfxImageEffectHandle handle) : ImageEffect(handle) {
        if (behaviour().constructorThrows) throw std::runtime_error("Failed to parse embedded XML");
        ++behaviour().liveInstances;
    }
    ~TestEffect() override { --behaviour().liveInstances; }

    // The arguments are copied before the hook runs, so they are recorded even when the hook
    // throws.
    void render(const OFX::RenderArguments& args) override {
        behaviour().lastRender = args;
        if (behaviour().render) behaviour().render();
    }
    // The time is moved by one so that a test can tell the effect's answer from the time passed
    // in. Clip and time are filled in even when the result is false, so the caller has to go by
    // the return value.
    bool isIdentity(const OFX::IsIdentityArguments& args, OFX::Clip*& clip, double& time) override {
        clip = behaviour().identityClip ? fetchClip("Source") : nullptr;
        time = args.time + 1;
        return behaviour().identity;
    }
    void getClipPreferences(OFX::ClipPreferencesSetter& setter) override {
        setter.setOutputFrameVarying(true);
    }
    void changedParam(const OFX::InstanceChangedArgs&, const std::string& name) override {
        behaviour().changedParams.push_back(name);
    }
};

class TestFactory : public OFX::PluginFactoryHelper<TestFactory> {
  public:
    TestFactory() : PluginFactoryHelper<TestFactory>(kPluginId, 1, 0) {}
    void describe(OFX::ImageEffectDescriptor& desc) override {
        if (behaviour().describe) behaviour().describe(desc);
    }
    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context) override {
        if (behaviour().describeInContext) behaviour().describeInContext(desc, context);
    }
    // The new effect is handed over as a raw pointer and the factory keeps no copy. It is gone
    // once the destroy action has run, as the live count in the tests shows.
    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum) override {
        return new TestEffect(handle);
    }
};

}  // namespace

// The support layer calls this to learn the plug-ins of the binary, so it is defined outside the
// unnamed namespace. The array stores a plain pointer, and the static keeps the factory alive
// after this call returns.
void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids) {
    static TestFactory factory;
    ids.push_back(&factory);
}

namespace {

class PluginEntryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Must come first. Hooks from an earlier test may hold references to that test's local
        // variables, which no longer exist.
        behaviour() = Behaviour();
        host.hostProps.setStr(kOfxPropName, {"DaVinciResolve"});
        plugin = OfxGetPlugin(0);
        ASSERT_NE(plugin, nullptr);
        // The host record has to be known before the load action, which asks it for suites and
        // properties. Tests can still change the host between here and load().
        plugin->setHost(&host.record);
    }
    void TearDown() override {
        // Runs while host is still alive, since members are destroyed after TearDown. A test whose
        // load failed leaves loaded false and sends no unload.
        if (loaded) action(kOfxActionUnload, nullptr);
    }

    // Calls the main entry as a host would. A property set left out becomes a null handle, which
    // is how load, unload, create and destroy are sent here.
    OfxStatus action(const char* name, void* handle, Props* in = nullptr, Props* out = nullptr) {
        return plugin->mainEntry(name, handle, in ? H(in) : nullptr, out ? H(out) : nullptr);
    }
    // Returns void because the ASSERT macros need that. The flag is set after the check, so a
    // failed load is not followed by an unload.
    void load() {
        ASSERT_EQ(action(kOfxActionLoad, nullptr), kOfxStatOK);
        loaded = true;
    }
    // The address of the fake effect is the instance handle, so later actions must be given the
    // same object.
    OfxStatus createInstance(FakeEffect& fx) { return action(kOfxActionCreateInstance, &fx); }

    FakeHost host;
    OfxPlugin* plugin = nullptr;
    bool loaded = false;
};

TEST_F(PluginEntryTest, ListsTheOnePluginWithItsIdentity) {
    EXPECT_EQ(OfxGetNumberOfPlugins(), 1);
    EXPECT_STREQ(plugin->pluginApi, "OfxImageEffectPluginAPI");
    EXPECT_EQ(plugin->apiVersion, 1);
    EXPECT_STREQ(plugin->pluginIdentifier, kPluginId);
    EXPECT_EQ(plugin->pluginVersionMajor, 1u);
    EXPECT_EQ(plugin->pluginVersionMinor, 0u);
    // With one plug-in, index 0 is the sole valid one; 1 and -1 test both sides of it.
    EXPECT_EQ(OfxGetPlugin(1), nullptr);
    EXPECT_EQ(OfxGetPlugin(-1), nullptr);
}

TEST_F(PluginEntryTest, LoadWithoutAnIndispensableSuiteFailsAndLeavesNothingLoaded) {
    host.missingSuites.insert(kOfxParameterSuite);
    EXPECT_EQ(action(kOfxActionLoad, nullptr), kOfxStatErrMissingHostFeature);
    EXPECT_EQ(OFX::getImageEffectHostDescription(), nullptr);
    // The host did offer the property suite, so null here means that a failed load also gives up
    // the suites it could get.
    EXPECT_EQ(OFX::Private::gPropSuite, nullptr);

    host.missingSuites.clear();
    // The same host record loads once the suite is there, so the failure left no state that blocks
    // another attempt.
    load();
    EXPECT_NE(OFX::getImageEffectHostDescription(), nullptr);
    // Optional suites the host lacks stay null without failing the load.
    EXPECT_EQ(OFX::Private::gDrawSuite, nullptr);
}

TEST_F(PluginEntryTest, HostDescriptionCopiesWhatTheHostSays) {
    // Filled in before load(), because the description is made from these properties during the
    // load action.
    Props& p = host.hostProps;
    p.setStr(kOfxPropLabel, {"DaVinci Resolve"});
    p.setInt(kOfxPropVersion, {19, 1, 3});
    p.setStr(kOfxPropVersionLabel, {"19.1.3"});
    p.setInt(kOfxPropAPIVersion, {1, 4});
    p.setInt(kOfxImageEffectPropSupportsOverlays, {1});
    p.setInt(kOfxImageEffectPropSupportsMultipleClipDepths, {1});
    p.setStr(kOfxImageEffectPropCudaRenderSupported, {"true"});
    p.setStr(kOfxImageEffectPropCudaStreamSupported, {"true"});
    p.setStr(kOfxImageEffectPropOpenCLRenderSupported, {"false"});
    p.setStr(kOfxImageEffectPropSupportedContexts,
             {kOfxImageEffectContextFilter, "OfxImageEffectContextFuture"});
    load();

    const OFX::ImageEffectHostDescription* d = OFX::getImageEffectHostDescription();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->hostName, "DaVinciResolve");
    EXPECT_EQ(d->hostLabel, "DaVinci Resolve");
    // Folds three version numbers into one comparison: 19 * 10000 + 1 * 100 + 3 = 190103.
    EXPECT_EQ(d->versionMajor * 10000 + d->versionMinor * 100 + d->versionMicro, 190103);
    EXPECT_EQ(d->versionLabel, "19.1.3");
    EXPECT_EQ(d->APIVersionMajor, 1);
    EXPECT_EQ(d->APIVersionMinor, 4);
    EXPECT_TRUE(d->supportsOverlays);
    EXPECT_TRUE(d->supportsMultipleClipDepths);
    EXPECT_TRUE(d->supportsCudaRender);
    EXPECT_TRUE(d->supportsCudaStream);
    // The render flags are strings, so "false" must be read as text and not as a property that
    // merely exists. The Metal property was not set, and its absence also counts as false.
    EXPECT_FALSE(d->supportsOpenCLRender);
    EXPECT_FALSE(d->supportsMetalRender);
    EXPECT_FALSE(d->supportsParametricParameter);  // the fake host has no parametric suite
    EXPECT_TRUE(d->supportsContext(OFX::eContextFilter));
    EXPECT_EQ(d->supportedContexts.size(), 1u);  // the unknown context is skipped
}

TEST_F(PluginEntryTest, HostWithoutNameHasNoDescriptionAndStillDescribes) {
    // SetUp gave the host a name, so it has to be removed again before the load.
    host.hostProps.values.erase(kOfxPropName);
    // Starts as false, so the test also fails if the describe hook is never called.
    bool sawNoDescription = false;
    behaviour().describe = [&](OFX::ImageEffectDescriptor& desc) {
        sawNoDescription = OFX::getImageEffectHostDescription() == nullptr;
        desc.setLabel("KRVN Velkon Ash");
    };
    load();
    FakeEffect descriptor;
    EXPECT_EQ(action(kOfxActionDescribe, &descriptor), kOfxStatOK);
    EXPECT_TRUE(sawNoDescription);
    EXPECT_EQ(descriptor.props.str(kOfxPropLabel), "KRVN Velkon Ash");
}

TEST_F(PluginEntryTest, DescribeWritesFlagsAndSurvivesRefusedExtensionProperties) {
    behaviour().describe = [](OFX::ImageEffectDescriptor& desc) {
        desc.addSupportedContext(OFX::eContextFilter);
        desc.addSupportedContext(OFX::eContextGeneral);
        desc.addSupportedBitDepth(OFX::eBitDepthFloat);
        desc.setRenderThreadSafety(OFX::eRenderInstanceSafe);
        desc.setSupportsCudaRender(true);
        desc.setSupportsCudaStream(true);
        desc.setSupportsOpenCLRender(false);
        desc.setSupportsMetalRender(true);
        desc.setPluginDescription("A test effect");
    };
    load();
    FakeEffect described;
    ASSERT_EQ(action(kOfxActionDescribe, &described), kOfxStatOK);
    const Props& p = described.props;
    // Contexts add up in the order of the calls, filter first, so the second call must append and
    // not replace.
    EXPECT_EQ(p.values.at(kOfxImageEffectPropSupportedContexts).s,
              (std::vector<std::string>{kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}));
    EXPECT_EQ(p.str(kOfxImageEffectPropSupportedPixelDepths), kOfxBitDepthFloat);
    EXPECT_EQ(p.str(kOfxImageEffectPluginRenderThreadSafety), kOfxImageEffectRenderInstanceSafe);
    EXPECT_EQ(p.str(kOfxImageEffectPropCudaRenderSupported), "true");
    EXPECT_EQ(p.str(kOfxImageEffectPropCudaStreamSupported), "true");
    EXPECT_EQ(p.str(kOfxImageEffectPropOpenCLRenderSupported), "false");
    EXPECT_EQ(p.str(kOfxImageEffectPropMetalRenderSupported), "true");

    // A host that knows none of the optional properties: describe still succeeds.
    FakeEffect refusing;
    // The describe hook is still the one from above, so the same writes now meet refusals. The
    // action must return OK, and the refused property must be absent afterwards.
    for (const char* prop : {kOfxImageEffectPropCudaRenderSupported, kOfxImageEffectPropCudaStreamSupported,
                             kOfxImageEffectPropOpenCLRenderSupported,
                             kOfxImageEffectPropMetalRenderSupported, kOfxPropPluginDescription})
        refusing.props.refused.insert(prop);
    EXPECT_EQ(action(kOfxActionDescribe, &refusing), kOfxStatOK);
    EXPECT_FALSE(refusing.props.has(kOfxImageEffectPropCudaRenderSupported));

    // A refused core property is an error the caller sees.
    behaviour().describe = [](OFX::ImageEffectDescriptor& desc) { desc.setNoSpatialAwareness(false); };
    // The hook now writes a single property, so the failed status can come from that refusal
    // alone.
    FakeEffect strict;
    strict.props.refused.insert(kOfxImageEffectPropNoSpatialAwareness);
    EXPECT_EQ(action(kOfxActionDescribe, &strict), kOfxStatFailed);
}

TEST_F(PluginEntryTest, DescribeInContextDefinesClipsAndReportsRefusals) {
    // Starts as none, so the later check proves both that the hook ran and that the context string
    // was translated.
    OFX::ContextEnum seen = OFX::eContextNone;
    behaviour().describeInContext = [&](OFX::ImageEffectDescriptor& desc, OFX::ContextEnum context) {
        seen = context;
        // The descriptor keeps ownership of the clip; the pointer is just used to fill in its
        // properties.
        OFX::ClipDescriptor* src = desc.defineClip("Source");
        src->addSupportedComponent(OFX::ePixelComponentRGBA);
        src->setOptional(true);
        src->setIsMask(false);
        desc.defineClip("Refused");
    };
    load();
    FakeEffect described;
    described.refusedClips.insert("Refused");
    Props in;
    in.setStr(kOfxImageEffectPropContext, {kOfxImageEffectContextGeneral});
    // The host's refusal of the second clip leaves the hook as an exception and comes back as the
    // action's status. "Source" was complete by then, and its properties stay readable below.
    EXPECT_EQ(action(kOfxImageEffectActionDescribeInContext, &described, &in), kOfxStatErrExists);
    EXPECT_EQ(seen, OFX::eContextGeneral);
    const Props& clip = described.clips.at("Source")->props;
    EXPECT_EQ(clip.str(kOfxImageEffectPropSupportedComponents), kOfxImageComponentRGBA);
    EXPECT_EQ(clip.integer(kOfxImageClipPropOptional), 1);
}

TEST_F(PluginEntryTest, ExceptionsLeavingAnActionBecomeItsStatus) {
    load();
    auto fx = FakeHost::makeInstance(kOfxImageEffectContextFilter);
    ASSERT_EQ(createInstance(*fx), kOfxStatOK);
    Props in;
    // Time and window are the properties given here. Scale, field and the GPU flags are left out,
    // and the last case still has to return OK.
    in.setDouble(kOfxPropTime, {1});
    in.setInt(kOfxImageEffectPropRenderWindow, {0, 0, 4, 4});

    // A suite exception keeps its own status, a failed allocation becomes the memory error, and
    // another standard exception becomes the general failure. The null entry makes an empty hook,
    // and running it last shows that the instance still renders after three failures.
    const std::pair<std::function<void()>, OfxStatus> cases[] = {
        {[] { OFX::throwSuiteStatusException(kOfxStatErrUnsupported); }, kOfxStatErrUnsupported},
        {[] { throw std::runtime_error("Failed to fetch output image"); }, kOfxStatFailed},
        {[] { throw std::bad_alloc(); }, kOfxStatErrMemory},
        {nullptr, kOfxStatOK},
    };
    for (const auto& c : cases) {
        behaviour().render = c.first;
        EXPECT_EQ(action(kOfxImageEffectActionRender, fx.get(), &in), c.second);
    }
    // Sent before fx goes out of scope and before TearDown unloads, so the effect does not outlive
    // its handle or the loaded state.
    EXPECT_EQ(action(kOfxActionDestroyInstance, fx.get()), kOfxStatOK);
}

TEST_F(PluginEntryTest, InstanceActionsCarryTheirArguments) {
    load();
    auto fx = FakeHost::makeInstance(kOfxImageEffectContextFilter);
    FakeHost::addClip(*fx, "Source");
    ASSERT_EQ(createInstance(*fx), kOfxStatOK);
    EXPECT_EQ(behaviour().liveInstances, 1);
    // The instance data property ties the handle to the effect object, and later actions on this
    // handle depend on it.
    ASSERT_TRUE(fx->props.has(kOfxPropInstanceData));

    // The addresses of these locals serve as opaque pointers, which are compared and not used as
    // real streams.
    int stream = 0, queue = 0;
    Props render;
    render.setDouble(kOfxPropTime, {12});
    render.setDouble(kOfxImageEffectPropRenderScale, {0.5, 0.25});
    render.setInt(kOfxImageEffectPropRenderWindow, {1, 2, 30, 40});
    render.setStr(kOfxImageEffectPropFieldToRender, {kOfxImageFieldNone});
    render.setInt(kOfxImageEffectPropCudaEnabled, {1});
    render.setPointer(kOfxImageEffectPropCudaStream, {&stream});
    render.setInt(kOfxImageEffectPropOpenCLEnabled, {0});
    render.setPointer(kOfxImageEffectPropOpenCLCommandQueue, {&queue});
    ASSERT_EQ(action(kOfxImageEffectActionRender, fx.get(), &render), kOfxStatOK);
    // A reference into the shared behaviour object, so another render action would change what it
    // shows.
    const OFX::RenderArguments& a = behaviour().lastRender;
    EXPECT_EQ(a.time, 12);
    EXPECT_EQ(a.renderScale.x, 0.5);
    EXPECT_EQ(a.renderScale.y, 0.25);
    EXPECT_EQ(a.renderWindow.x1, 1);
    EXPECT_EQ(a.renderWindow.y2, 40);
    EXPECT_TRUE(a.isEnabledCudaRender);
    EXPECT_EQ(a.pCudaStream, &stream);
    EXPECT_FALSE(a.isEnabledOpenCLRender);
    EXPECT_EQ(a.pOpenCLCmdQ, nullptr);  // a queue of a disabled mode is not passed on
    EXPECT_FALSE(a.isEnabledMetalRender);

    // Three calls share these sets. The first has identity false, so the entry must answer with
    // the default although the effect did supply a clip and a time.
    Props identityIn, identityOut;
    identityIn.setDouble(kOfxPropTime, {5});
    identityIn.setInt(kOfxImageEffectPropRenderWindow, {0, 0, 4, 4});
    EXPECT_EQ(action(kOfxImageEffectActionIsIdentity, fx.get(), &identityIn, &identityOut),
              kOfxStatReplyDefault);
    behaviour().identity = true;
    EXPECT_EQ(action(kOfxImageEffectActionIsIdentity, fx.get(), &identityIn, &identityOut), kOfxStatOK);
    EXPECT_EQ(identityOut.str(kOfxPropName), "Source");
    // The effect answered 5 + 1 = 6, so the output carries its time and not the requested 5.
    EXPECT_EQ(identityOut.values.at(kOfxPropTime).d.at(0), 6);
    behaviour().identityClip = false;  // identity without a clip to pass through is no identity
    EXPECT_EQ(action(kOfxImageEffectActionIsIdentity, fx.get(), &identityIn, &identityOut),
              kOfxStatReplyDefault);

    Props prefs;
    // Sent without input properties; the effect's choice arrives in the output set as the integer
    // 1.
    EXPECT_EQ(action(kOfxImageEffectActionGetClipPreferences, fx.get(), nullptr, &prefs), kOfxStatOK);
    EXPECT_EQ(prefs.integer(kOfxImageEffectFrameVarying), 1);

    Props changed;
    changed.setStr(kOfxPropType, {kOfxTypeParameter});
    changed.setStr(kOfxPropName, {"Blend"});
    changed.setStr(kOfxPropChangeReason, {kOfxChangeUserEdited});
    changed.setDouble(kOfxPropTime, {3});
    EXPECT_EQ(action(kOfxActionInstanceChanged, fx.get(), &changed), kOfxStatOK);
    EXPECT_EQ(behaviour().changedParams, std::vector<std::string>{"Blend"});

    // An action name the entry does not know gets the default reply and not an error, so a host
    // may send newer actions.
    EXPECT_EQ(action("OfxImageEffectActionSomethingNew", fx.get()), kOfxStatReplyDefault);
    EXPECT_EQ(action(kOfxActionDestroyInstance, fx.get()), kOfxStatOK);
    EXPECT_EQ(behaviour().liveInstances, 0);
    // The same properties rendered successfully above, so the destroyed instance is the reason for
    // the bad handle status.
    EXPECT_EQ(action(kOfxImageEffectActionRender, fx.get(), &render), kOfxStatErrBadHandle);
}

// The runtime error from the constructor becomes the general failure status. No instance data may
// be set, since a later action would take it for a live effect; with none there, destroy reports a
// bad handle.
TEST_F(PluginEntryTest, FailedConstructionLeavesNoInstanceBehind) {
    load();
    behaviour().constructorThrows = true;
    auto fx = FakeHost::makeInstance(kOfxImageEffectContextFilter);
    EXPECT_EQ(createInstance(*fx), kOfxStatFailed);
    EXPECT_FALSE(fx->props.has(kOfxPropInstanceData));
    EXPECT_EQ(action(kOfxActionDestroyInstance, fx.get()), kOfxStatErrBadHandle);
}

TEST_F(PluginEntryTest, FetchClipCachesThrowsForMissingAndIsThreadSafe) {
    load();
    auto fx = FakeHost::makeInstance(kOfxImageEffectContextGeneral);
    FakeHost::addClip(*fx, "Source");
    FakeHost::addClip(*fx, "Output");
    ASSERT_EQ(createInstance(*fx), kOfxStatOK);
    // The entry keeps the effect's pointer in the instance data, so the test can cast it back and
    // call members directly, without going through an action.
    auto* effect = static_cast<TestEffect*>(fx->props.pointer(kOfxPropInstanceData));
    EXPECT_EQ(effect->getContext(), OFX::eContextGeneral);

    try {
        effect->fetchClip("Matte");
        FAIL() << "a missing clip must throw";
    } catch (const std::exception& e) {
        // The message has to contain the name of the clip that was asked for.
        EXPECT_NE(std::string(e.what()).find("Matte"), std::string::npos) << e.what();
    }

    // Each thread writes its own slot. Neither clip has been fetched yet, so the 16 threads also
    // compete for the first creation.
    std::vector<OFX::Clip*> seen(16, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = effect->fetchClip(i % 2 ? "Source" : "Output"); });
    for (auto& t : threads) t.join();
    // Odd slots hold "Source" and even slots "Output", so slot 7 is compared with slot 1 and slot
    // 6 with slot 0. The check after this one rules out a single object serving both names.
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[i % 2]);
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_EQ(seen[1]->name(), "Source");
    EXPECT_TRUE(seen[1]->isConnected());
    EXPECT_EQ(seen[1]->getPixelDepth(), OFX::eBitDepthFloat);
    EXPECT_EQ(seen[1]->getPixelComponents(), OFX::ePixelComponentRGBA);
    EXPECT_EQ(action(kOfxActionDestroyInstance, fx.get()), kOfxStatOK);
}

TEST_F(PluginEntryTest, MessagesPassTextVerbatim) {
    load();
    auto fx = FakeHost::makeInstance(kOfxImageEffectContextFilter);
    ASSERT_EQ(createInstance(*fx), kOfxStatOK);
    auto* effect = static_cast<TestEffect*>(fx->props.pointer(kOfxPropInstanceData));
    // The text has percent signs on purpose: used as a format string, "%s" would be replaced or
    // would read an argument that was not passed.
    EXPECT_EQ(effect->sendMessage(OFX::Message::eMessageError, "id", "100% %s done"),
              OFX::Message::eMessageReplyOK);
    // The fake host records type, id and text joined by bars, so this one string checks all three.
    EXPECT_EQ(host.messages, std::vector<std::string>{"OfxMessageError|id|100% %s done"});
    EXPECT_EQ(action(kOfxActionDestroyInstance, fx.get()), kOfxStatOK);
}

}  // namespace
