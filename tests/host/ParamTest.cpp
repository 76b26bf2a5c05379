// Parameter values: keyframe interpolation, key queries, the varargs suite
// calls by kind, and parametric curves.
#include <gtest/gtest.h>

#include "ofxParam.h"
#include "ofxParametricParam.h"
#include "ofxhost/Host.h"
#include "ofxhost/ParamSet.h"

namespace ofxhost {
namespace {

// Checks parameter values from both sides: directly on the Param objects that a ParamSet defines,
// and through the C suites fetched from the Host, as a plug-in calls them. A test makes its Host
// before the ParamSet that is given the host's address, so the host is destroyed last. The suite
// calls also leave events in the host, whose order is compared with the order of the calls.
TEST(HostParamTest, KeysInterpolateLinearlyAndHoldOutsideIntegralKindsStep) {
    Host host;
    ParamSet set(&host, nullptr, "test");
    Param* d = set.define(kOfxParamTypeDouble2D, "d");
    Param* i = set.define(kOfxParamTypeInteger, "i");
    d->setValueAtTime(0, {0.0, 10.0});
    d->setValueAtTime(10, {1.0, 20.0});
    i->setValueAtTime(0, {0});
    i->setValueAtTime(10, {10});
    struct Case {
        double time;
        std::vector<double> d;
        double i;
    };
    // The times lie before the first key, between the keys, on the last key and after it. At 2.5
    // the double goes a quarter of the way, 10 + 0.25 * 10 = 12.5, while the integer stays at 0,
    // the value of the key before.
    for (const Case& c :
         std::vector<Case>{{-5, {0, 10}, 0}, {2.5, {0.25, 12.5}, 0}, {10, {1, 20}, 10}, {99, {1, 20}, 10}}) {
        EXPECT_EQ(d->value(c.time), c.d) << c.time;
        EXPECT_EQ(i->value(c.time)[0], c.i) << c.time;
    }
    // The slope per unit of time: (1 - 0) / 10 and (20 - 10) / 10.
    EXPECT_EQ(d->derivative(5), (std::vector<double>{0.1, 1.0}));
    // The area of a triangle 10 long and 1 high.
    EXPECT_DOUBLE_EQ(d->integral(0, 10)[0], 5.0);
    EXPECT_DOUBLE_EQ(d->integral(10, -10)[0], -5.0);  // reversed bounds; 0 is held before the first key
    // With keys at 0 and 10, -1 finds the key before time 5 and 1 the key after it; 0 asks for a
    // key exactly there, and -1 is returned for none.
    EXPECT_EQ(d->keyIndex(5, -1), 0);
    EXPECT_EQ(d->keyIndex(5, 1), 1);
    EXPECT_EQ(d->keyIndex(5, 0), -1);
    EXPECT_TRUE(d->deleteKey(0));
    EXPECT_TRUE(d->deleteKey(10));
    EXPECT_EQ(d->value(3), (std::vector<double>{1.0, 20.0}));  // the last key's value stays
}

TEST(HostParamTest, SuiteValuesTravelByKind) {
    Host host;
    ParamSet set(&host, nullptr, "test");
    auto* suite = static_cast<const OfxParameterSuiteV1*>(host.fetchSuite(kOfxParameterSuite, 1));
    OfxPropertySetHandle props = nullptr;
    ASSERT_EQ(suite->paramDefine(set.handle(), kOfxParamTypeRGBA, "c", &props), kOfxStatOK);
    ASSERT_EQ(suite->paramDefine(set.handle(), kOfxParamTypeChoice, "k", nullptr), kOfxStatOK);
    ASSERT_EQ(suite->paramDefine(set.handle(), kOfxParamTypeString, "s", nullptr), kOfxStatOK);
    EXPECT_EQ(suite->paramDefine(set.handle(), kOfxParamTypeString, "s", nullptr), kOfxStatErrExists);
    EXPECT_EQ(suite->paramDefine(set.handle(), "NoSuchType", "x", nullptr), kOfxStatErrUnknown);

    OfxParamHandle c, k, s;
    ASSERT_EQ(suite->paramGetHandle(set.handle(), "c", &c, nullptr), kOfxStatOK);
    ASSERT_EQ(suite->paramGetHandle(set.handle(), "k", &k, nullptr), kOfxStatOK);
    ASSERT_EQ(suite->paramGetHandle(set.handle(), "s", &s, nullptr), kOfxStatOK);
    // The failed lookup is handed c, which is used again below, so it must leave the handle as it
    // was.
    EXPECT_EQ(suite->paramGetHandle(set.handle(), "nope", &c, nullptr), kOfxStatErrUnknown);

    // The values are variadic, so their C types must match the kind: four doubles for RGBA, an int
    // for the choice, a char pointer for the string.
    EXPECT_EQ(suite->paramSetValue(c, 0.1, 0.2, 0.3, 0.4), kOfxStatOK);
    EXPECT_EQ(suite->paramSetValue(k, 2), kOfxStatOK);
    EXPECT_EQ(suite->paramSetValueAtTime(s, 4.0, "later"), kOfxStatOK);
    double r, g, b, a;
    int index = 0;
    char* text = nullptr;
    EXPECT_EQ(suite->paramGetValue(c, &r, &g, &b, &a), kOfxStatOK);
    EXPECT_EQ(suite->paramGetValue(k, &index), kOfxStatOK);
    // The only key is at 4, so its text is held at 5.
    EXPECT_EQ(suite->paramGetValueAtTime(s, 5.0, &text), kOfxStatOK);
    EXPECT_EQ(r + g + b + a, 0.1 + 0.2 + 0.3 + 0.4);
    EXPECT_EQ(index, 2);
    EXPECT_STREQ(text, "later");

    EXPECT_EQ(suite->paramEditBegin(set.handle(), "block"), kOfxStatOK);
    EXPECT_EQ(suite->paramEditEnd(set.handle()), kOfxStatOK);
    EXPECT_EQ(suite->paramEditEnd(set.handle()), kOfxStatFailed);  // nothing open
    const auto events = host.paramEvents();
    // The three writes come first, which puts the block's begin at index 3 and its end at 4.
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events[0].kind, "set");
    EXPECT_EQ(events[0].name, "c");
    EXPECT_EQ(events[3].kind, "begin");
    EXPECT_EQ(events[3].name, "block");
    EXPECT_EQ(events[4].kind, "end");
}

TEST(HostParamTest, ParametricCurvesEvaluateBetweenControlPoints) {
    Host host;
    ParamSet set(&host, nullptr, "test");
    Param* p = set.define(kOfxParamTypeParametric, "curve");
    auto* suite =
        static_cast<const OfxParametricParameterSuiteV1*>(host.fetchSuite(kOfxParametricParameterSuite, 1));
    // The points are added in descending position to show that the curve sorts them.
    EXPECT_EQ(suite->parametricParamAddControlPoint(p->handle(), 0, 0, 1.0, 2.0, false), kOfxStatOK);
    EXPECT_EQ(suite->parametricParamAddControlPoint(p->handle(), 0, 0, 0.0, 0.0, false), kOfxStatOK);
    EXPECT_EQ(suite->parametricParamAddControlPoint(p->handle(), 1, 0, 0.0, 0.0, false), kOfxStatErrBadIndex);
    double v = 0, key = 0;
    int n = 0;
    EXPECT_EQ(suite->parametricParamGetValue(p->handle(), 0, 0, 0.25, &v), kOfxStatOK);
    // A quarter of the way from (0, 0) to (1, 2).
    EXPECT_DOUBLE_EQ(v, 0.5);
    EXPECT_EQ(suite->parametricParamGetNControlPoints(p->handle(), 0, 0, &n), kOfxStatOK);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(suite->parametricParamGetNthControlPoint(p->handle(), 0, 0, 0, &key, &v), kOfxStatOK);
    EXPECT_EQ(key, 0.0);  // sorted by position
    EXPECT_EQ(suite->parametricParamDeleteAllControlPoints(p->handle(), 0), kOfxStatOK);
    EXPECT_EQ(p->curve(0).size(), 0u);
}

}  // namespace
}  // namespace ofxhost
