// The property suite as a plug-in sees it: typed values, growing dimensions,
// the error statuses, refusals and the write record.
#include <gtest/gtest.h>

#include <climits>

#include "ofxProperty.h"
#include "ofxhost/Host.h"

namespace ofxhost {
namespace {

// Calls the property suite through its C function table on a PropertySet owned by the fixture, and
// compares what the suite returns with what the set holds when the host reads it directly. The
// host is declared first because the suite pointer is fetched from it and the set is given its
// address; members are built in that order and destroyed in reverse. Writes through the suite are
// recorded in the host, while the host's own setters on the set are not. The last test needs no
// fixture and checks how a configuration shows in the host's own properties.
class HostPropertySuiteTest : public ::testing::Test {
  protected:
    HostPropertySuiteTest()
        : host(),
          suite(static_cast<const OfxPropertySuiteV1*>(host.fetchSuite(kOfxPropertySuite, 1))),
          set(&host, "test set") {}
    Host host;
    const OfxPropertySuiteV1* suite;
    PropertySet set;
};

TEST_F(HostPropertySuiteTest, ValuesRoundTripByTypeAndGrowByIndex) {
    OfxPropertySetHandle h = set.handle();
    ASSERT_EQ(suite->propSetInt(h, "i", 0, 7), kOfxStatOK);
    ASSERT_EQ(suite->propSetDouble(h, "d", 2, 1.5), kOfxStatOK);  // grows to 3
    const char* strings[] = {"a", "b"};
    ASSERT_EQ(suite->propSetStringN(h, "s", 2, strings), kOfxStatOK);
    int dummy = 0;
    ASSERT_EQ(suite->propSetPointer(h, "p", 0, &dummy), kOfxStatOK);

    int i = 0;
    // Filled with 9 so that the zero expected at index 0 must have been written by the read.
    double d[3] = {9, 9, 9};
    char* s = nullptr;
    void* p = nullptr;
    int dimension = 0;
    EXPECT_EQ(suite->propGetInt(h, "i", 0, &i), kOfxStatOK);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(suite->propGetDoubleN(h, "d", 3, d), kOfxStatOK);
    // Only index 2 was set; growing the property filled the places before it with zero.
    EXPECT_EQ(d[0], 0.0);
    EXPECT_EQ(d[2], 1.5);
    EXPECT_EQ(suite->propGetString(h, "s", 1, &s), kOfxStatOK);
    EXPECT_STREQ(s, "b");
    EXPECT_EQ(suite->propGetPointer(h, "p", 0, &p), kOfxStatOK);
    EXPECT_EQ(p, &dummy);
    EXPECT_EQ(suite->propGetDimension(h, "d", &dimension), kOfxStatOK);
    EXPECT_EQ(dimension, 3);
}

TEST_F(HostPropertySuiteTest, ResetRestoresTheHostsDefault) {
    OfxPropertySetHandle h = set.handle();
    set.setStrings("options", {});  // a host default of dimension 0, as choice options have
    set.setInt("flag", 1);
    // The plug-in grows the options to two and clears the flag, so that each reset has something
    // to undo.
    ASSERT_EQ(suite->propSetString(h, "options", 0, "a"), kOfxStatOK);
    ASSERT_EQ(suite->propSetString(h, "options", 1, "b"), kOfxStatOK);
    ASSERT_EQ(suite->propSetInt(h, "flag", 0, 0), kOfxStatOK);
    ASSERT_EQ(suite->propSetDouble(h, "own", 0, 2.0), kOfxStatOK);
    EXPECT_EQ(suite->propReset(h, "options"), kOfxStatOK);
    EXPECT_EQ(suite->propReset(h, "flag"), kOfxStatOK);
    EXPECT_EQ(suite->propReset(h, "own"), kOfxStatOK);
    EXPECT_EQ(suite->propReset(h, "missing"), kOfxStatErrUnknown);
    EXPECT_EQ(set.dimension("options"), 0);
    // Back to the host's 1, not to zero and not to the plug-in's 0.
    EXPECT_EQ(set.getInt("flag"), 1);
    EXPECT_EQ(set.dimension("own"), 0);  // made by the plug-in: no default, emptied
}

TEST_F(HostPropertySuiteTest, ErrorsAreReportedAsTheStandardStatuses) {
    OfxPropertySetHandle h = set.handle();
    set.setInt("i", 1);
    int i = 0;
    double d = 0;
    int n[2];
    EXPECT_EQ(suite->propGetInt(h, "missing", 0, &i), kOfxStatErrUnknown);
    // The property has one value, so index 1 is the first one past the end.
    EXPECT_EQ(suite->propGetInt(h, "i", 1, &i), kOfxStatErrBadIndex);
    // Index 0 exists but index 1 does not: a read of several values fails as a whole.
    EXPECT_EQ(suite->propGetIntN(h, "i", 2, n), kOfxStatErrBadIndex);
    EXPECT_EQ(suite->propGetInt(h, "i", -1, &i), kOfxStatErrBadIndex);
    // The type is fixed by the first write; an int is not converted for a read or a write as
    // double.
    EXPECT_EQ(suite->propGetDouble(h, "i", 0, &d), kOfxStatErrValue);
    EXPECT_EQ(suite->propSetDouble(h, "i", 0, 1.0), kOfxStatErrValue);
    EXPECT_EQ(suite->propSetInt(h, "i", -1, 1), kOfxStatErrBadIndex);
    // Indices whose end does not fit an int: nothing is read or written past the values.
    EXPECT_EQ(suite->propGetInt(h, "i", INT_MAX, &i), kOfxStatErrBadIndex);
    // INT_MAX + 2 would overflow an int, so a bounds check that adds index and count must not be
    // done in int.
    EXPECT_EQ(suite->propGetIntN(h, "i", INT_MAX, n), kOfxStatErrBadIndex);
    EXPECT_EQ(suite->propSetInt(h, "i", INT_MAX, 1), kOfxStatErrBadIndex);
    // None of the refused writes above has grown the property.
    EXPECT_EQ(set.dimension("i"), 1);
    EXPECT_EQ(suite->propGetInt(nullptr, "i", 0, &i), kOfxStatErrBadHandle);
    EXPECT_EQ(suite->propGetDimension(h, "missing", &i), kOfxStatErrUnknown);
}

TEST_F(HostPropertySuiteTest, RefusedNamesAreUnknownAndEveryWriteIsRecorded) {
    // The configuration is changed on a living host and applies from the next call on.
    host.config().refusedProperties = {"refused"};
    EXPECT_EQ(suite->propSetString(set.handle(), "refused", 0, "x"), kOfxStatErrUnknown);
    EXPECT_FALSE(set.has("refused"));
    // Writing index 1 of a property that does not exist yet grows it to two values.
    EXPECT_EQ(suite->propSetDouble(set.handle(), "kept", 1, 0.25), kOfxStatOK);
    // A reset is refused alike, and the values stay.
    set.setStrings("options", {"a", "b"});
    host.config().refusedProperties.insert("options");
    EXPECT_EQ(suite->propReset(set.handle(), "options"), kOfxStatErrUnknown);
    EXPECT_EQ(set.getStrings("options"), (std::vector<std::string>{"a", "b"}));

    const auto writes = host.propertyWrites();
    // Two sets and the refused reset. The setStrings call above is the host's own and is not among
    // them.
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[2].property, "options");
    EXPECT_EQ(writes[2].status, kOfxStatErrUnknown);
    EXPECT_EQ(writes[0].owner, "test set");
    EXPECT_EQ(writes[0].property, "refused");
    EXPECT_EQ(writes[0].values, std::vector<std::string>{"x"});
    EXPECT_EQ(writes[0].status, kOfxStatErrUnknown);
    EXPECT_EQ(writes[1].property, "kept");
    EXPECT_EQ(writes[1].index, 1);
    // The record holds just the value passed in, as text, without the zero that fills index 0.
    EXPECT_EQ(writes[1].values, std::vector<std::string>{"0.25"});
    EXPECT_EQ(writes[1].status, kOfxStatOK);
}

TEST(HostConfigTest, NoDescriptionLeavesTheNameOut) {
    // The configuration is used twice, with and without the description, so the flag is the only
    // difference between the hosts.
    HostConfig config = HostConfig::forHost("uk.co.thefoundry.nuke");
    Host named(config);
    EXPECT_EQ(named.properties().getString(kOfxPropName), "uk.co.thefoundry.nuke");
    config.describeHost = false;
    Host anonymous(config);
    EXPECT_FALSE(anonymous.properties().has(kOfxPropName));
    // A suite the host does not have gives a null pointer; the missing description takes no suites
    // away.
    EXPECT_EQ(anonymous.fetchSuite("NoSuchSuite", 1), nullptr);
    EXPECT_NE(anonymous.fetchSuite(kOfxPropertySuite, 1), nullptr);
}

}  // namespace
}  // namespace ofxhost
