// Parameter instances: the fetch cache (kinds, missing names, threads),
// values of every kind, keyframes, choice options at run time, edit blocks.

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ParamTestFixture.h"
#include "ofxsParam.h"

namespace {

// The base class constructs hostSet before this class builds set, so the handle passed to set is
// valid. The test framework calls SetUp after construction, so set is created while no parameter
// is defined and the fake suites are not yet installed. Names are therefore looked up when a test
// fetches them.
class ParamInstanceTest : public FakeHostTest {
  protected:
    void SetUp() override {
        FakeHostTest::SetUp();
        // Describe the parameters through the host suite directly, as a host
        // would have them when it creates the instance.
        const std::vector<std::pair<const char*, const char*>> params = {
            {"s", kOfxParamTypeString},         {"i", kOfxParamTypeInteger},
            {"d", kOfxParamTypeDouble},         {"d2", kOfxParamTypeDouble2D},
            {"d3", kOfxParamTypeDouble3D},      {"rgb", kOfxParamTypeRGB},
            {"rgba", kOfxParamTypeRGBA},        {"b", kOfxParamTypeBoolean},
            {"c", kOfxParamTypeChoice},         {"g", kOfxParamTypeGroup},
            {"p", kOfxParamTypePage},           {"pb", kOfxParamTypePushButton},
            {"curve", kOfxParamTypeParametric},
        };
        // The table pairs read name first and type second, while paramDefine takes the type before
        // the name, hence p.second ahead of p.first.
        for (const auto& p : params) fakehost::paramDefine(fakehost::H(&hostSet), p.second, p.first, nullptr);
    }

    OFX::ParamSet set{fakehost::H(&hostSet)};
};

// The fetches return pointers, so each comparison is about identity: a second wrapper for the same
// name would sit at another address and fail, even with equal contents.
TEST_F(ParamInstanceTest, FetchReturnsTheSameObjectForEveryKind) {
    EXPECT_EQ(set.fetchStringParam("s"), set.fetchStringParam("s"));
    EXPECT_EQ(set.fetchIntParam("i"), set.fetchIntParam("i"));
    EXPECT_EQ(set.fetchDoubleParam("d"), set.fetchDoubleParam("d"));
    EXPECT_EQ(set.fetchDouble2DParam("d2"), set.fetchDouble2DParam("d2"));
    EXPECT_EQ(set.fetchDouble3DParam("d3"), set.fetchDouble3DParam("d3"));
    EXPECT_EQ(set.fetchRGBParam("rgb"), set.fetchRGBParam("rgb"));
    EXPECT_EQ(set.fetchRGBAParam("rgba"), set.fetchRGBAParam("rgba"));
    EXPECT_EQ(set.fetchBooleanParam("b"), set.fetchBooleanParam("b"));
    EXPECT_EQ(set.fetchChoiceParam("c"), set.fetchChoiceParam("c"));
    EXPECT_EQ(set.fetchGroupParam("g"), set.fetchGroupParam("g"));
    EXPECT_EQ(set.fetchPageParam("p"), set.fetchPageParam("p"));
    EXPECT_EQ(set.fetchPushButtonParam("pb"), set.fetchPushButtonParam("pb"));
    EXPECT_EQ(set.fetchParametricParam("curve"), set.fetchParametricParam("curve"));
    EXPECT_EQ(set.fetchDoubleParam("d")->getName(), "d");
    EXPECT_EQ(set.fetchDoubleParam("d")->getType(), OFX::eDoubleParam);
    EXPECT_TRUE(set.paramExists("d"));
    EXPECT_FALSE(set.paramExists("nope"));
    EXPECT_EQ(set.getParamType("rgb"), OFX::eRGBParam);
}

// A catch block is used for the missing name because the status inside the exception matters,
// which EXPECT_THROW cannot look at. FAIL ends the test if nothing is thrown.
TEST_F(ParamInstanceTest, MissingNameOrOtherKindThrowsStdException) {
    try {
        set.fetchDoubleParam("nope");
        FAIL() << "no exception";
    } catch (const OFX::Exception::Suite& e) {
        EXPECT_EQ(e.status(), kOfxStatErrUnknown);
    }
    // Wrong kind before and after the parameter is in the cache.
    EXPECT_THROW(set.fetchIntParam("d"), OFX::Exception::TypeRequest);
    set.fetchDoubleParam("d");
    EXPECT_THROW(set.fetchIntParam("d"), OFX::Exception::TypeRequest);
    // Checked against the standard base class, so callers that catch std::exception also catch a
    // kind mismatch. "c" has not been fetched before this point, so this is again the uncached
    // case.
    EXPECT_THROW(set.fetchBooleanParam("c"), std::exception);
    // A failed fetch leaves the right-kind fetch working.
    EXPECT_NE(set.fetchChoiceParam("c"), nullptr);
}

// No name is fetched before the threads start, so they compete to create the first object for each
// one. Later rounds repeat the fetches against a filled cache.
TEST_F(ParamInstanceTest, ConcurrentFetchesAgreeOnOneObjectPerName) {
    const std::vector<std::string> names = {"s", "i", "d", "d2", "b", "c"};
    std::vector<std::vector<const OFX::Param*>> seen(8);
    // Holds the threads in a yield loop until the last one exists. Without it the first thread
    // could finish its rounds before the others start, and nothing would overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t) {
        // The index t is captured by value because the loop keeps changing it. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int round = 0; round < 50; ++round) {
                // Each thread writes its own row of seen, sized beforehand, so the test itself has
                // no shared writes. A round overwrites the previous one, so the pointers of round
                // 50 are what gets compared.
                seen[t] = {set.fetchStringParam("s"),  set.fetchIntParam("i"),
                           set.fetchDoubleParam("d"),  set.fetchDouble2DParam("d2"),
                           set.fetchBooleanParam("b"), set.fetchChoiceParam("c")};
            }
        });
    }
    go = true;
    for (std::thread& t : threads) t.join();
    for (size_t t = 1; t < seen.size(); ++t) EXPECT_EQ(seen[t], seen[0]);
}

// Reads go through a new fetch after the write, so they depend on both the shared object and the
// value held by the host. Vector comparisons use exact equality: a stored 0.1 must come back as
// the same double, without rounding on the way.
TEST_F(ParamInstanceTest, ValuesRoundTripThroughTheHost) {
    set.fetchIntParam("i")->setValue(-7);
    EXPECT_EQ(set.fetchIntParam("i")->getValue(), -7);

    set.fetchDoubleParam("d")->setValue(0.25);
    EXPECT_DOUBLE_EQ(set.fetchDoubleParam("d")->getValue(), 0.25);

    set.fetchDouble2DParam("d2")->setValue(0.1, 0.9);
    OfxPointD p = set.fetchDouble2DParam("d2")->getValue();
    EXPECT_DOUBLE_EQ(p.x, 0.1);
    EXPECT_DOUBLE_EQ(p.y, 0.9);

    set.fetchDouble3DParam("d3")->setValue(1, 2, 3);
    Ofx3DPointD p3 = set.fetchDouble3DParam("d3")->getValue();
    EXPECT_EQ(std::vector<double>({p3.x, p3.y, p3.z}), std::vector<double>({1, 2, 3}));

    set.fetchRGBParam("rgb")->setValue(0.1, 0.2, 0.3);
    OfxRGBColourD rgb = set.fetchRGBParam("rgb")->getValue();
    EXPECT_EQ(std::vector<double>({rgb.r, rgb.g, rgb.b}), std::vector<double>({0.1, 0.2, 0.3}));

    set.fetchRGBAParam("rgba")->setValue(0.1, 0.2, 0.3, 0.4);
    double r, g, b, a;
    set.fetchRGBAParam("rgba")->getValue(r, g, b, a);
    EXPECT_EQ(std::vector<double>({r, g, b, a}), std::vector<double>({0.1, 0.2, 0.3, 0.4}));

    set.fetchBooleanParam("b")->setValue(true);
    EXPECT_TRUE(set.fetchBooleanParam("b")->getValue());

    set.fetchChoiceParam("c")->setValue(2);
    EXPECT_EQ(set.fetchChoiceParam("c")->getValue(), 2);

    set.fetchStringParam("s")->setValue("/tmp/a b.wav");
    EXPECT_EQ(set.fetchStringParam("s")->getValue(), "/tmp/a b.wav");
}

TEST_F(ParamInstanceTest, KeyframesAtTimes) {
    OFX::DoubleParam* tap = set.fetchDoubleParam("d");
    EXPECT_EQ(tap->getNumKeys(), 0u);
    // The later key is set first. Index 0 must still be time 40 and index 1 time 100, so keys are
    // numbered by time and not by insertion.
    tap->setValueAtTime(100, 1.0);
    tap->setValueAtTime(40, 1.0);
    ASSERT_EQ(tap->getNumKeys(), 2u);
    EXPECT_DOUBLE_EQ(tap->getKeyTime(0), 40);
    EXPECT_DOUBLE_EQ(tap->getKeyTime(1), 100);
    // With two keys the valid indices are 0 and 1; 2 and -1 test both edges.
    EXPECT_THROW(tap->getKeyTime(2), OFX::Exception::Suite);
    EXPECT_THROW(tap->getKeyTime(-1), OFX::Exception::Suite);

    EXPECT_EQ(tap->getKeyIndex(100, OFX::eKeySearchNear), 1);
    // Directional searches leave out the given time: backwards from 99 finds the key at 40, index
    // 0, but backwards from 40 itself finds nothing. A search without a result returns -1 and does
    // not throw.
    EXPECT_EQ(tap->getKeyIndex(99, OFX::eKeySearchBackwards), 0);
    EXPECT_EQ(tap->getKeyIndex(40, OFX::eKeySearchBackwards), -1);  // no key before the first
    EXPECT_EQ(tap->getKeyIndex(41, OFX::eKeySearchForwards), 1);
    EXPECT_EQ(tap->getKeyIndex(100, OFX::eKeySearchForwards), -1);

    // Both keys hold 1.0, so time 50 gives 1.0 whether the host interpolates or holds the previous
    // key.
    EXPECT_DOUBLE_EQ(tap->getValueAtTime(50), 1.0);

    tap->deleteKeyAtTime(40);
    EXPECT_EQ(tap->getNumKeys(), 1u);
    tap->deleteAllKeys();
    EXPECT_EQ(tap->getNumKeys(), 0u);
}

TEST_F(ParamInstanceTest, ChoiceOptionsAreRebuiltAtRunTime) {
    OFX::ChoiceParam* stems = set.fetchChoiceParam("c");
    stems->appendOption("Mix");
    stems->appendOption("Stem 1");
    EXPECT_EQ(stems->getNOptions(), 2);
    stems->resetOptions();
    stems->appendOption("drums");
    EXPECT_EQ(stems->getNOptions(), 1);
    std::string option;
    stems->getOption(0, option);
    EXPECT_EQ(option, "drums");
    // The string still contains "drums" here. An index past the end must clear it, not leave the
    // old text, and must not throw.
    stems->getOption(5, option);
    EXPECT_EQ(option, "");
}

TEST_F(ParamInstanceTest, InstanceSettersReachTheHost) {
    OFX::ChoiceParam* factory = set.fetchChoiceParam("c");
    factory->setIsSecret(true);
    EXPECT_TRUE(factory->getIsSecret());
    factory->setEnabled(false);
    EXPECT_FALSE(factory->getIsEnable());
    factory->setLabel("Factory");
    EXPECT_EQ(factory->getLabel(), "Factory");
}

// The comparison covers the whole log, so the key set inside the block must not add an entry of
// its own.
TEST_F(ParamInstanceTest, EditBlocksAreNamedAndAHostRefusalIsIgnored) {
    set.beginEditBlock("Tap");
    set.fetchDoubleParam("d")->setValueAtTime(12, 1.0);
    set.endEditBlock();
    EXPECT_EQ(hostSet.editLog, (std::vector<std::string>{"begin:Tap", "end"}));

    hostSet.editStatus = kOfxStatErrUnsupported;
    EXPECT_NO_THROW(set.beginEditBlock("Drag"));
    EXPECT_NO_THROW(set.endEditBlock());
}

TEST_F(ParamInstanceTest, ParametricCurvesReadBack) {
    OFX::ParametricParam* curve = set.fetchParametricParam("curve");
    // The first two arguments choose curve 0 at time 0, then come position and value. The second
    // point therefore reads back at index 1 as the pair (1.0, 1.0).
    curve->addControlPoint(0, 0, 0.0, 0.0, false);
    curve->addControlPoint(0, 0, 1.0, 1.0, false);
    ASSERT_EQ(curve->getNControlPoints(0, 0), 2);
    EXPECT_EQ(curve->getNthControlPoint(0, 0, 1), std::make_pair(1.0, 1.0));
    EXPECT_THROW(curve->getNthControlPoint(0, 0, 2), OFX::Exception::Suite);

    // Clearing the pointer after the curve was fetched shows that the wrapper checks the suite on
    // each call. The fixture's TearDown restores the pointer.
    OFX::Private::gParametricParameterSuite = nullptr;
    EXPECT_THROW(curve->getNControlPoints(0, 0), OFX::Exception::HostInadequate);
}

TEST_F(ParamInstanceTest, NoParameterSuiteThrowsInsteadOfCrashing) {
    // A fetch has no result to offer without the suite and throws, while an edit block is optional
    // grouping and is skipped quietly.
    OFX::Private::gParamSuite = nullptr;
    EXPECT_THROW(set.fetchDoubleParam("d"), OFX::Exception::HostInadequate);
    EXPECT_NO_THROW(set.beginEditBlock("x"));
}

}  // namespace
