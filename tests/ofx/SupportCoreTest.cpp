// The support core: the exception-to-status chain of the entry points, the
// status exceptions, and PropertySet's throw-on-failure switch.

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "SupportFakeHost.h"
#include "ofxsCore.h"

namespace {

using supporttest::FakeHost;

// Runs the thrower and turns whatever escapes it into a status, or returns kOfxStatOK when nothing
// is thrown.
OfxStatus statusOf(const std::function<void()>& thrower) {
    try {
        thrower();
    } catch (...) {
        // The call takes no argument and looks at the exception being handled, so it has to stay
        // inside the catch block.
        return OFX::Private::statusOfCurrentException();
    }
    return kOfxStatOK;
}

TEST(SupportCore, ExceptionsMapToTheStatusTheEntryPointReturns) {
    struct Case {
        const char* name;
        std::function<void()> thrower;
        OfxStatus expected;
    };
    // A Suite exception keeps its own status, except that kOfxStatOK becomes kOfxStatFailed, so a
    // throw can't be reported as success. Exceptions with no status of their own end as
    // kOfxStatFailed too, even a thrown int.
    const Case cases[] = {
        {"suite status", [] { throw OFX::Exception::Suite(kOfxStatErrValue); }, kOfxStatErrValue},
        {"unsupported", [] { OFX::throwSuiteStatusException(kOfxStatErrUnsupported); },
         kOfxStatErrUnsupported},
        {"suite OK is no success", [] { throw OFX::Exception::Suite(kOfxStatOK); }, kOfxStatFailed},
        {"bad_alloc", [] { throw std::bad_alloc(); }, kOfxStatErrMemory},
        {"memory status", [] { OFX::throwSuiteStatusException(kOfxStatErrMemory); }, kOfxStatErrMemory},
        {"missing suite", [] { OFX::throwHostMissingSuiteException("X"); }, kOfxStatErrMissingHostFeature},
        {"runtime_error", [] { throw std::runtime_error("Failed to parse embedded XML"); }, kOfxStatFailed},
        {"unknown property", [] { throw OFX::Exception::PropertyUnknownToHost("p"); }, kOfxStatFailed},
        {"not a std::exception", [] { throw 42; }, kOfxStatFailed},
    };
    for (const Case& c : cases) EXPECT_EQ(statusOf(c.thrower), c.expected) << c.name;
}

TEST(SupportCore, SuccessAndReplyStatusesDoNotThrow) {
    for (OfxStatus s : {kOfxStatOK, kOfxStatReplyYes, kOfxStatReplyNo, kOfxStatReplyDefault})
        EXPECT_NO_THROW(OFX::throwSuiteStatusException(s)) << s;
    try {
        // The second argument is context for the message: what() joins it with the status name in
        // parentheses.
        OFX::throwSuiteStatusException(kOfxStatErrBadHandle, "fetchClip 'Source'");
        FAIL();
    } catch (const OFX::Exception::Suite& e) {
        EXPECT_EQ(e.status(), kOfxStatErrBadHandle);
        EXPECT_STREQ(e.what(), "fetchClip 'Source' (kOfxStatErrBadHandle)");
    }
}

TEST(SupportCore, UnknownEnumStringsAreTypeRequests) {
    EXPECT_EQ(OFX::mapToContextEnum(kOfxImageEffectContextTransition), OFX::eContextTransition);
    EXPECT_THROW(OFX::mapToContextEnum("OfxImageEffectContextSomethingNew"), OFX::Exception::TypeRequest);
    EXPECT_EQ(OFX::mapStrToBitDepthEnum(""), OFX::eBitDepthNone);
    // This component string maps to the custom value, whereas the context string above makes its
    // mapping throw.
    EXPECT_EQ(OFX::mapStrToPixelComponentEnum("uk.co.thefoundry.OfxImageComponentMotionVectors"),
              OFX::ePixelComponentCustom);
}

// Gives each test an installed host and a PropertySet over an empty Props record. The member order
// matters: set is built from the address of props, so props must be declared before it.
class PropertySetTest : public ::testing::Test {
  protected:
    void SetUp() override { host.install(); }
    void TearDown() override {
        // The switch is static and outlives the fixture, so a test that turns it off would
        // otherwise change the tests after it.
        OFX::PropertySet::setThrowOnUnsupportedProperties(true);
        FakeHost::uninstall();
    }
    FakeHost host;
    supporttest::Props props;
    OFX::PropertySet set{supporttest::H(&props)};
};

TEST_F(PropertySetTest, RefusedPropertyThrowsOnlyWhenAsked) {
    // The final argument false silences a single call. The static switch, turned off below,
    // silences the refusal even for a call that leaves that argument at its default.
    props.refused.insert(kOfxImageEffectPropCudaRenderSupported);
    EXPECT_NO_THROW(set.propSetString(kOfxImageEffectPropCudaRenderSupported, "true", false));
    EXPECT_THROW(set.propSetString(kOfxImageEffectPropCudaRenderSupported, "true"),
                 OFX::Exception::PropertyUnknownToHost);
    OFX::PropertySet::setThrowOnUnsupportedProperties(false);
    EXPECT_NO_THROW(set.propSetString(kOfxImageEffectPropCudaRenderSupported, "true"));

    // The switch is still off here, which shows that it covers refused properties but not illegal
    // values.
    props.illegal.insert(kOfxImageEffectPluginRenderThreadSafety);
    EXPECT_THROW(set.propSetString(kOfxImageEffectPluginRenderThreadSafety, "bogus"),
                 OFX::Exception::PropertyValueIllegalToHost);
}

TEST_F(PropertySetTest, FailedSilentGetsYieldEmptyValues) {
    // Nothing has been written to props yet, so each lookup fails in the host and the silent
    // getters fall back to an empty value.
    EXPECT_EQ(set.propGetString(kOfxPropName, false), "");
    EXPECT_EQ(set.propGetInt(kOfxPropVersion, 2, false), 0);
    EXPECT_EQ(set.propGetPointer(kOfxImagePropData, false), nullptr);
    EXPECT_EQ(set.propGetDimension(kOfxPropVersion, false), 0);
    EXPECT_THROW(set.propGetString(kOfxPropName), OFX::Exception::PropertyUnknownToHost);

    // Writing index 1 first makes the host grow the property to two values, with a zero at index
    // 0. Index 5 is then past the end.
    set.propSetInt(kOfxPropVersion, 7, 1);
    EXPECT_EQ(set.propGetDimension(kOfxPropVersion), 2);
    EXPECT_EQ(set.propGetInt(kOfxPropVersion, 1), 7);
    EXPECT_THROW(set.propGetInt(kOfxPropVersion, 5), OFX::Exception::Suite);  // bad index
}

// Uses no fixture and installs no host, so it relies on the property suite pointer being null. The
// fixture's TearDown restores that state through uninstall.
TEST(SupportCoreNoHost, PropertyCallsWithoutSuiteDoNotCrash) {
    OFX::PropertySet set(nullptr);
    EXPECT_NO_THROW(set.propSetString(kOfxPropLabel, "x", false));
    EXPECT_EQ(set.propGetString(kOfxPropLabel, false), "");
    EXPECT_THROW(set.propSetString(kOfxPropLabel, "x"), OFX::Exception::HostInadequate);
}

}  // namespace
