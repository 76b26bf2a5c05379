// Overlay interacts: the interact main entry through a default overlay
// descriptor (describe, create, every action, destroy), the status of
// exceptions, missing instances and properties, the effect descriptor's
// overlay attachment and the draw-suite wrapper.

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ParamTestFixture.h"
#include "ofxsImageEffect.h"
#include "ofxsInteract.h"

namespace {

using fakehost::H;

/** What the test interact saw of the last action, and how it should answer. */
struct Record {
    // Each handler appends its name here before doing anything else, so the log shows the order of
    // calls and also keeps a draw that then throws.
    std::vector<std::string> calls;
    OFX::ImageEffect* effect = nullptr;
    // The starting time of -1, and the zero scales and pressure below, differ from the defaults
    // expected for missing arguments (time 0, scales 1, pressure 1), so a handler that did not run
    // cannot pass for one that received defaults.
    double time = -1;
    OfxPointD renderScale{0, 0};
    OfxPointD pixelScale{0, 0};
    OfxRGBColourD background{0, 0, 0};
    bool hasBackground = false;
    OfxDrawContextHandle drawContext = nullptr;
    OfxPointD pen{0, 0};
    OfxPointI penViewport{0, 0};
    double pressure = 0;
    int key = 0;
    std::string keyString;
    // Returned by the draw, pen and key handlers. The tests expect true to leave the main entry as
    // kOfxStatOK and false as kOfxStatReplyDefault.
    bool answer = true;
    int throwKind = 0;  // 1 suite status, 2 bad_alloc, 3 runtime_error, 4 a non-std exception
    // Counts destructor runs over all interacts of a test, not per instance.
    int destroyed = 0;
};

// Global because the main entry creates the interacts itself, which leaves the tests no object of
// their own to query. SetUp assigns a fresh Record, so nothing carries over from one test to the
// next.
Record rec;

// Called from draw after the call is logged and before any argument is copied, so a throwing draw
// leaves the other fields of the record as they were.
void maybeThrow() {
    switch (rec.throwKind) {
        case 1:
            throw OFX::Exception::Suite(kOfxStatErrValue);
        case 2:
            throw std::bad_alloc();
        case 3:
            throw std::runtime_error("boom");
        case 4:
            // An int does not derive from std::exception, so a handler for that base class alone
            // would let it escape through the C entry point.
            throw 42;
        default:
            break;
    }
}

// Copies what each handler receives into rec and answers with rec.answer. The pen and key handlers
// pass their own name to a shared helper, so the log can still tell them apart.
class TestInteract : public OFX::OverlayInteract {
  public:
    // The effect is handed in by the library, which has to find it from the interact handle.
    // Recording it lets a test compare it with the fixture's own effect.
    TestInteract(OfxInteractHandle handle, OFX::ImageEffect* effect) : OFX::OverlayInteract(handle) {
        rec.effect = effect;
    }
    ~TestInteract() override { ++rec.destroyed; }

    bool draw(const OFX::DrawArgs& a) override {
        rec.calls.push_back("draw");
        maybeThrow();
        rec.time = a.time;
        rec.renderScale = a.renderScale;
        rec.pixelScale = a.pixelScale;
        rec.background = a.backGroundColour;
        rec.hasBackground = a.hasBackGroundColour;
        rec.drawContext = a.drawContext;
        return rec.answer;
    }
    bool penDown(const OFX::PenArgs& a) override { return pen("penDown", a); }
    bool penMotion(const OFX::PenArgs& a) override { return pen("penMotion", a); }
    bool penUp(const OFX::PenArgs& a) override { return pen("penUp", a); }
    bool keyDown(const OFX::KeyArgs& a) override { return key("keyDown", a); }
    bool keyUp(const OFX::KeyArgs& a) override { return key("keyUp", a); }
    bool keyRepeat(const OFX::KeyArgs& a) override { return key("keyRepeat", a); }
    void gainFocus(const OFX::FocusArgs&) override { rec.calls.push_back("gainFocus"); }
    void loseFocus(const OFX::FocusArgs&) override { rec.calls.push_back("loseFocus"); }

  protected:
    // Logged in the same list as the actions, so a test can check both how often the notice came
    // and that no handler ran after it.
    void effectDetached() override { rec.calls.push_back("effectDetached"); }

  private:
    bool pen(const char* name, const OFX::PenArgs& a) {
        rec.calls.push_back(name);
        rec.pen = a.penPosition;
        rec.penViewport = a.penViewportPosition;
        rec.pressure = a.penPressure;
        return rec.answer;
    }
    bool key(const char* name, const OFX::KeyArgs& a) {
        rec.calls.push_back(name);
        rec.key = a.keySymbol;
        rec.keyString = a.keyString;
        return rec.answer;
    }
};

// The class passes itself and its interact type as template arguments, which is how the entry
// function knows what to construct on create instance.
class TestOverlayDescriptor
    : public OFX::DefaultEffectOverlayDescriptor<TestOverlayDescriptor, TestInteract> {};

// The smallest concrete effect: render has to be overridden, but no test here renders, so its body
// is empty.
class TestEffect : public OFX::ImageEffect {
  public:
    explicit TestEffect(OfxImageEffectHandle handle) : OFX::ImageEffect(handle) {}
    void render(const OFX::RenderArguments&) override {}
};

// Holds one host effect with a live TestEffect and one host interact that is not yet created; a
// test sends the create action itself when it needs an instance.
class InteractTest : public FakeHostTest {
  protected:
    // Builds the chain the entry follows on create: the interact's kOfxPropEffectInstance holds
    // the effect handle, and that handle's kOfxPropInstanceData holds the C++ effect. With either
    // link missing there is no effect to attach to.
    void SetUp() override {
        FakeHostTest::SetUp();
        rec = Record();
        hostEffect.props.values[kOfxImageEffectPropContext] = {std::string(kOfxImageEffectContextFilter)};
        effect = std::make_unique<TestEffect>(H(&hostEffect));
        hostEffect.props.values[kOfxPropInstanceData] = {static_cast<void*>(effect.get())};
        hostInteract.props.values[kOfxPropEffectInstance] = {static_cast<void*>(H(&hostEffect))};
        // Taken from a temporary descriptor, so the entry must not depend on that object staying
        // alive. The publishing test also relies on another descriptor of this class yielding the
        // same function pointer.
        entry = TestOverlayDescriptor().getMainEntry();
    }
    // Destroys the interact before its effect, and both before the base fixture is torn down. The
    // status is ignored because some tests never create an instance or have already destroyed it.
    void TearDown() override {
        call(kOfxActionDestroyInstance);
        effect.reset();
        FakeHostTest::TearDown();
    }

    // Sends one action to the fixture's interact. Without inArgs the entry gets a null handle, not
    // an empty property set; the out arguments are null in every call.
    OfxStatus call(const char* action, fakehost::Props* inArgs = nullptr) {
        return entry(action, H(&hostInteract), inArgs ? H(inArgs) : nullptr, nullptr);
    }

    fakehost::Effect hostEffect;
    fakehost::Interact hostInteract;
    std::unique_ptr<TestEffect> effect;
    OfxPluginEntryPoint* entry = nullptr;
};

TEST_F(InteractTest, MainEntryDrivesTheWholeLifecycle) {
    ASSERT_EQ(call(kOfxActionDescribe), kOfxStatOK);
    ASSERT_EQ(call(kOfxActionCreateInstance), kOfxStatOK);
    EXPECT_EQ(rec.effect, effect.get());
    // The instance pointer lives in the host's property set, and later actions find the interact
    // through it.
    EXPECT_NE(hostInteract.props.get<void*>(kOfxPropInstanceData), nullptr);

    // The address of a local stands in for the host's context. It is passed through and compared,
    // not dereferenced.
    int drawContext = 0;
    fakehost::Props draw;
    // The literal types matter: the fake host's getters refuse a value stored under another type,
    // so writing 12 in place of 12.0 would store an int and the read as double would fail.
    draw.values = {{kOfxPropTime, {12.0}},
                   {kOfxImageEffectPropRenderScale, {0.5, 0.5}},
                   {kOfxInteractPropPixelScale, {2.0, 3.0}},
                   {kOfxInteractPropBackgroundColour, {0.1, 0.2, 0.3}},
                   {kOfxInteractPropDrawContext, {static_cast<void*>(&drawContext)}}};
    EXPECT_EQ(call(kOfxInteractActionDraw, &draw), kOfxStatOK);
    EXPECT_EQ(rec.time, 12.0);
    EXPECT_EQ(rec.renderScale.x, 0.5);
    EXPECT_EQ(rec.pixelScale.y, 3.0);
    EXPECT_TRUE(rec.hasBackground);
    EXPECT_EQ(rec.background.b, 0.3);
    EXPECT_EQ(rec.drawContext, reinterpret_cast<OfxDrawContextHandle>(&drawContext));

    fakehost::Props pen;
    // The canvas position is given as doubles and the viewport position as ints, matching the
    // OfxPointD and OfxPointI that receive them.
    pen.values = {{kOfxPropTime, {3.0}},
                  {kOfxInteractPropPenPosition, {100.5, 200.25}},
                  {kOfxInteractPropPenViewportPosition, {7, 8}},
                  {kOfxInteractPropPenPressure, {0.75}}};
    EXPECT_EQ(call(kOfxInteractActionPenDown, &pen), kOfxStatOK);
    EXPECT_EQ(rec.pen.x, 100.5);
    EXPECT_EQ(rec.pen.y, 200.25);
    EXPECT_EQ(rec.penViewport.y, 8);
    EXPECT_EQ(rec.pressure, 0.75);
    EXPECT_EQ(call(kOfxInteractActionPenMotion, &pen), kOfxStatOK);
    rec.answer = false;  // not consumed: the host handles the event itself
    EXPECT_EQ(call(kOfxInteractActionPenUp, &pen), kOfxStatReplyDefault);

    fakehost::Props key;
    key.values = {
        {kOfxPropTime, {3.0}}, {kOfxPropKeySym, {kOfxKey_F3}}, {kOfxPropKeyString, {std::string("3")}}};
    rec.answer = true;
    EXPECT_EQ(call(kOfxInteractActionKeyDown, &key), kOfxStatOK);
    EXPECT_EQ(rec.key, kOfxKey_F3);
    EXPECT_EQ(rec.keyString, "3");
    EXPECT_EQ(call(kOfxInteractActionKeyUp, &key), kOfxStatOK);
    EXPECT_EQ(call(kOfxInteractActionKeyRepeat, &key), kOfxStatOK);
    // The key arguments are reused for the focus actions, whose handlers look at no argument.
    EXPECT_EQ(call(kOfxInteractActionGainFocus, &key), kOfxStatOK);
    EXPECT_EQ(call(kOfxInteractActionLoseFocus, &key), kOfxStatOK);

    // Comparing the whole list catches a handler that ran twice, in the wrong order or under the
    // wrong action. Describe and create add nothing to it.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"draw", "penDown", "penMotion", "penUp", "keyDown",
                                                   "keyUp", "keyRepeat", "gainFocus", "loseFocus"}));

    EXPECT_EQ(call(kOfxActionDestroyInstance), kOfxStatOK);
    EXPECT_EQ(rec.destroyed, 1);
    // With the property back to null, the second destroy sent by TearDown has no stale pointer to
    // follow.
    EXPECT_EQ(hostInteract.props.get<void*>(kOfxPropInstanceData), nullptr);
}

// The host may destroy the effect instance before its interact. The interact
// is then told once, answers every action "not handled" without its handlers
// running, and its destroy reaches nothing of the effect.
TEST_F(InteractTest, AnInteractOutlivesItsEffect) {
    ASSERT_EQ(call(kOfxActionCreateInstance), kOfxStatOK);
    auto* interact = static_cast<OFX::OverlayInteract*>(hostInteract.props.get<void*>(kOfxPropInstanceData));
    EXPECT_EQ(interact->getEffect(), effect.get());
    // The notice must arrive inside this destructor call, since no action is sent to the interact
    // before the log is checked.
    effect.reset();
    EXPECT_EQ(interact->getEffect(), nullptr);
    EXPECT_EQ(rec.calls, std::vector<std::string>{"effectDetached"});

    fakehost::Props args;
    for (const char* action :
         {kOfxInteractActionDraw, kOfxInteractActionPenMotion, kOfxInteractActionPenDown,
          kOfxInteractActionPenUp, kOfxInteractActionKeyDown, kOfxInteractActionKeyUp,
          kOfxInteractActionKeyRepeat, kOfxInteractActionGainFocus, kOfxInteractActionLoseFocus})
        EXPECT_EQ(call(action, &args), kOfxStatReplyDefault) << action;
    EXPECT_EQ(rec.calls, std::vector<std::string>{"effectDetached"});

    // The interact itself is still owned through the host's property and must be deleted here,
    // even though its effect has gone.
    EXPECT_EQ(call(kOfxActionDestroyInstance), kOfxStatOK);
    EXPECT_EQ(rec.destroyed, 1);
}

// Several interacts of one effect are each told; one destroyed earlier is not.
TEST_F(InteractTest, AnEffectDetachesEveryInteractItStillKeeps) {
    // Together with the fixture's interact these make three on one effect. They are locals that
    // TearDown does not know of, so the test has to destroy their instances itself.
    fakehost::Interact second;
    fakehost::Interact third;
    for (fakehost::Interact* other : {&second, &third})
        other->props.values[kOfxPropEffectInstance] = {static_cast<void*>(H(&hostEffect))};
    ASSERT_EQ(call(kOfxActionCreateInstance), kOfxStatOK);
    ASSERT_EQ(entry(kOfxActionCreateInstance, H(&second), nullptr, nullptr), kOfxStatOK);
    ASSERT_EQ(entry(kOfxActionCreateInstance, H(&third), nullptr, nullptr), kOfxStatOK);
    // Destroying this one while the effect lives must take it off the effect's list; otherwise the
    // reset below would call into a deleted object.
    ASSERT_EQ(entry(kOfxActionDestroyInstance, H(&second), nullptr, nullptr), kOfxStatOK);
    EXPECT_EQ(rec.destroyed, 1);

    effect.reset();
    // Three were created and one destroyed, so two notices remain: the fixture's interact and the
    // third.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"effectDetached", "effectDetached"}));
    EXPECT_EQ(entry(kOfxActionDestroyInstance, H(&third), nullptr, nullptr), kOfxStatOK);
    // Counts the second and third; the fixture's own interact is still alive and goes in TearDown.
    EXPECT_EQ(rec.destroyed, 2);
}

TEST_F(InteractTest, MissingArgumentsKeepTheirDefaults) {
    ASSERT_EQ(call(kOfxActionCreateInstance), kOfxStatOK);
    // A valid but empty set: every read fails with kOfxStatErrUnknown, and the argument classes
    // have to fall back instead of passing the error on.
    fakehost::Props empty;
    EXPECT_EQ(call(kOfxInteractActionDraw, &empty), kOfxStatOK);
    EXPECT_EQ(rec.time, 0.0);
    EXPECT_EQ(rec.renderScale.x, 1.0);
    EXPECT_EQ(rec.pixelScale.x, 1.0);
    EXPECT_FALSE(rec.hasBackground);
    EXPECT_EQ(rec.drawContext, nullptr);
    EXPECT_EQ(call(kOfxInteractActionPenDown, &empty), kOfxStatOK);
    EXPECT_EQ(rec.pressure, 1.0);
}

TEST_F(InteractTest, ExceptionsBecomeStatusesAtTheEntry) {
    ASSERT_EQ(call(kOfxActionCreateInstance), kOfxStatOK);
    // Pairs a throwKind with the status expected from the entry. A suite exception keeps its own
    // status, bad_alloc has a dedicated one, and the last two share the general failure.
    const std::vector<std::pair<int, OfxStatus>> cases = {
        {1, kOfxStatErrValue}, {2, kOfxStatErrMemory}, {3, kOfxStatFailed}, {4, kOfxStatFailed}};
    fakehost::Props empty;
    // One instance takes all four draws, so it also has to stay usable after an exception has been
    // turned into a status.
    for (const auto& c : cases) {
        rec.throwKind = c.first;
        EXPECT_EQ(call(kOfxInteractActionDraw, &empty), c.second) << "throw kind " << c.first;
    }
}

TEST_F(InteractTest, ActionsWithoutAnInstanceFailCleanly) {
    fakehost::Props empty;
    // No create action was sent, so the interact's property set holds no instance data.
    EXPECT_EQ(call(kOfxInteractActionDraw, &empty), kOfxStatErrBadHandle);
    EXPECT_EQ(call(kOfxInteractActionKeyDown, &empty), kOfxStatErrBadHandle);
    // An unknown action gets the default reply even with no instance, so it must be recognised as
    // unknown before a missing instance counts as an error.
    EXPECT_EQ(call("NotAnAction", &empty), kOfxStatReplyDefault);
    EXPECT_EQ(entry(nullptr, H(&hostInteract), nullptr, nullptr), kOfxStatErrBadHandle);

    // An effect handle without an effect instance behind it.
    hostEffect.props.values[kOfxPropInstanceData] = {static_cast<void*>(nullptr)};
    EXPECT_EQ(call(kOfxActionCreateInstance), kOfxStatErrBadHandle);
    EXPECT_EQ(rec.effect, nullptr);
}

TEST_F(InteractTest, InstanceTheHostCannotStoreIsDestroyed) {
    // The fake refuses this one write, so the interact is constructed but its pointer cannot be
    // kept. No later action could find it, so the entry has to delete it before it reports
    // failure.
    hostInteract.props.refused = {kOfxPropInstanceData};
    EXPECT_EQ(call(kOfxActionCreateInstance), kOfxStatFailed);
    EXPECT_EQ(rec.destroyed, 1);
}

TEST_F(InteractTest, RequestRedrawReachesTheHost) {
    ASSERT_EQ(call(kOfxActionCreateInstance), kOfxStatOK);
    auto* interact = static_cast<OFX::Interact*>(hostInteract.props.get<void*>(kOfxPropInstanceData));
    interact->requestRedraw();
    EXPECT_EQ(hostInteract.redraws, 1);
    // Simulates a host without the interact suite. The pointer is global to the support layer, so
    // it is put back before TearDown runs.
    OFX::Private::gInteractSuite = nullptr;
    EXPECT_NO_THROW(interact->requestRedraw());
    OFX::Private::gInteractSuite = &fakehost::interactSuite;
}

TEST_F(InteractTest, OverlayDescriptorIsPublishedAsV1AndV2) {
    // A separate host effect receives the descriptor's properties, which leaves the fixture's own
    // effect untouched.
    fakehost::Effect described;
    OFX::ImageEffectDescriptor desc(H(&described));
    desc.setOverlayInteractDescriptor(new TestOverlayDescriptor);
    void* v1 = described.props.get<void*>(kOfxImageEffectPluginPropOverlayInteractV1);
    void* v2 = described.props.get<void*>(kOfxImageEffectPluginPropOverlayInteractV2);
    // The host is given the entry function itself, stored as a void pointer, and not the
    // descriptor object.
    EXPECT_EQ(v1, reinterpret_cast<void*>(entry));
    EXPECT_EQ(v2, v1);

    // A host that refuses the V2 property still gets V1, without an exception.
    fakehost::Effect strict;
    strict.props.refused = {kOfxImageEffectPluginPropOverlayInteractV2};
    OFX::ImageEffectDescriptor strictDesc(H(&strict));
    EXPECT_NO_THROW(strictDesc.setOverlayInteractDescriptor(new TestOverlayDescriptor));
    EXPECT_EQ(strict.props.get<void*>(kOfxImageEffectPluginPropOverlayInteractV1),
              reinterpret_cast<void*>(entry));
    // The fake checks for refusal before it creates the property, so a refused name has dimension
    // 0.
    EXPECT_EQ(strict.props.dim(kOfxImageEffectPluginPropOverlayInteractV2), 0);
}

TEST_F(InteractTest, DrawContextForwardsToTheDrawSuite) {
    // Only the address of this local is used, as a context that is not null.
    int token = 0;
    OFX::DrawContext dc(&fakehost::drawSuite, reinterpret_cast<OfxDrawContextHandle>(&token));
    ASSERT_TRUE(dc.isValid());
    EXPECT_TRUE(dc.setColour(0, 1, 0));
    EXPECT_TRUE(dc.setLineWidth(2.0f));
    EXPECT_TRUE(dc.setLineStipple(kOfxDrawLineStipplePatternSolid));
    const OfxPointD line[2] = {{0, 0}, {10, 5}};
    EXPECT_TRUE(dc.drawLines(line, 2));
    EXPECT_TRUE(dc.drawEllipse({-1, -2}, {1, 2}));
    EXPECT_TRUE(dc.drawText("center", {3, 4}, kOfxDrawTextAlignmentCenterH | kOfxDrawTextAlignmentTop));
    // A count of zero is turned down by the wrapper, which is why the log below has no line for
    // it.
    EXPECT_FALSE(dc.drawLines(line, 0));
    // The numbers after "draw" are the primitive's enum value, 0 for lines and 5 for an ellipse.
    // The 7 ending the text line is the centre flag 3 combined with the top flag 4. The colour was
    // set with three components, and the fourth logged value is the wrapper's default alpha of 1.
    EXPECT_EQ(fakehost::drawLog(),
              (std::vector<std::string>{
                  "setColour 0.000000 1.000000 0.000000 1.000000", "setLineWidth 2.000000",
                  "setLineStipple 0", "draw 0 0.000000,0.000000 10.000000,5.000000",
                  "draw 5 -1.000000,-2.000000 1.000000,2.000000", "drawText center 3.000000,4.000000 7"}));

    // No suite or no context: nothing reaches the host.
    fakehost::drawLog().clear();
    EXPECT_FALSE(
        OFX::DrawContext(nullptr, reinterpret_cast<OfxDrawContextHandle>(&token)).setColour(1, 1, 1));
    EXPECT_FALSE(OFX::DrawContext(&fakehost::drawSuite, nullptr).drawLines(line, 2));
    // A draw action without the context property gives arguments whose context is null, and the
    // wrapper built from them must report itself invalid.
    fakehost::Props noContext;
    EXPECT_FALSE(OFX::DrawContext(OFX::DrawArgs(OFX::PropertySet(H(&noContext)))).isValid());
    EXPECT_TRUE(fakehost::drawLog().empty());
}

}  // namespace
