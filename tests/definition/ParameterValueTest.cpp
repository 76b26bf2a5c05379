/*
 * Runs one table of values through the conversions of ParameterValue and compares each result with
 * the row's expected one. expectConversions() does this for two tests, one plain and one under the
 * CommaDecimalLocale fixture, so numbers in text must be read and printed with a decimal point in
 * both. The remaining tests cover what a row can't express: saturation to the int range, what
 * assignment leaves behind in the target, and a kind outside the known ones.
 */
#include "definition/ParameterValue.h"

#include "CommaDecimalLocale.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <string>

namespace {

using Vec4 = std::array<float, 4>;

// Gathers the four output references of asVec4() into one array, so a whole vector can be compared
// with a single EXPECT_EQ.
Vec4 vec4Of(const ParameterValue& value) {
    Vec4 v{};
    value.asVec4(v[0], v[1], v[2], v[3]);
    return v;
}

// Every conversion of one value.
struct Conversions {
    const char* name;
    ParameterValue value;
    const char* type;
    double asDouble;
    int asInt;
    bool asBool;
    const char* asString;
    Vec4 vec;
};

// The text rows fix how partial numbers are read. "2.5px" gives its leading number, 2.5, and 2 as
// an int. Double and int are read separately from the text: "1e999" is out of double range and
// gives 0.0, but its int is the 1 before the "e", while "99999999999" fits a double and gives int
// 0. As a bool, text is false when it is empty, "0" or "False", so "abc" is true although its
// number is 0.
const Conversions kTable[] = {
    {"default", ParameterValue(), "double", 0.0, 0, false, "0.000000", {0, 0, 0, 0}},
    {"double 0.5", ParameterValue(0.5), "double", 0.5, 0, true, "0.500000", {0, 0, 0, 0}},
    {"double -2.9", ParameterValue(-2.9), "double", -2.9, -2, true, "-2.900000", {0, 0, 0, 0}},
    {"int 7", ParameterValue(7), "int", 7.0, 7, true, "7", {0, 0, 0, 0}},
    {"int -3", ParameterValue(-3), "int", -3.0, -3, true, "-3", {0, 0, 0, 0}},
    {"bool true", ParameterValue(true), "bool", 1.0, 1, true, "true", {0, 0, 0, 0}},
    {"bool false", ParameterValue(false), "bool", 0.0, 0, false, "false", {0, 0, 0, 0}},
    {"text 2.5px", ParameterValue("2.5px"), "string", 2.5, 2, true, "2.5px", {0, 0, 0, 0}},
    {"text 3.7", ParameterValue(std::string("3.7")), "string", 3.7, 3, true, "3.7", {0, 0, 0, 0}},
    {"text  -0.5", ParameterValue(" -0.5"), "string", -0.5, 0, true, " -0.5", {0, 0, 0, 0}},
    {"text 12abc", ParameterValue("12abc"), "string", 12.0, 12, true, "12abc", {0, 0, 0, 0}},
    {"text abc", ParameterValue("abc"), "string", 0.0, 0, true, "abc", {0, 0, 0, 0}},
    {"text yes", ParameterValue("yes"), "string", 0.0, 0, true, "yes", {0, 0, 0, 0}},
    {"text TRUE", ParameterValue("TRUE"), "string", 0.0, 0, true, "TRUE", {0, 0, 0, 0}},
    {"text False", ParameterValue("False"), "string", 0.0, 0, false, "False", {0, 0, 0, 0}},
    {"text 0", ParameterValue("0"), "string", 0.0, 0, false, "0", {0, 0, 0, 0}},
    {"text 1", ParameterValue("1"), "string", 1.0, 1, true, "1", {0, 0, 0, 0}},
    {"empty text", ParameterValue(""), "string", 0.0, 0, false, "", {0, 0, 0, 0}},
    {"text 1e999", ParameterValue("1e999"), "string", 0.0, 1, true, "1e999", {0, 0, 0, 0}},
    {"text 99999999999",
     ParameterValue("99999999999"),
     "string",
     99999999999.0,
     0,
     true,
     "99999999999",
     {0, 0, 0, 0}},
    {"vec2", ParameterValue(1.0, 2.0), "vec2", 0.0, 0, false, "(1.000000, 2.000000)", {1, 2, 0, 0}},
    {"vec3",
     ParameterValue(1.0, 2.0, 3.5),
     "vec3",
     0.0,
     0,
     false,
     "(1.000000, 2.000000, 3.500000)",
     {1, 2, 3.5, 0}},
    {"vec4",
     ParameterValue(1.0, -2.0, 3.0, 0.25),
     "vec4",
     0.0,
     0,
     false,
     "(1.000000, -2.000000, 3.000000, 0.250000)",
     {1, -2, 3, 0.25}},
};

void expectConversions() {
    for (const Conversions& c : kTable) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.getType(), c.type);
        EXPECT_DOUBLE_EQ(c.value.asDouble(), c.asDouble);
        EXPECT_FLOAT_EQ(c.value.asFloat(), static_cast<float>(c.asDouble));
        EXPECT_EQ(c.value.asInt(), c.asInt);
        EXPECT_EQ(c.value.asBool(), c.asBool);
        EXPECT_EQ(c.value.asString(), c.asString);
        EXPECT_EQ(vec4Of(c.value), c.vec);
        // Starting from -1 exposes a component that asVec3() fails to write, since the expected
        // value for an unused component is 0.
        float x = -1, y = -1, z = -1;
        c.value.asVec3(x, y, z);
        EXPECT_EQ((Vec4{x, y, z, 0}), (Vec4{c.vec[0], c.vec[1], c.vec[2], 0}));
    }
}

TEST(ParameterValue, ConvertsEveryKind) {
    expectConversions();
}

class ParameterValueInCommaLocale : public CommaDecimalLocale {};

TEST_F(ParameterValueInCommaLocale, ConvertsIndependentOfTheLocale) {
    expectConversions();
}

// Converting an out-of-range double to int is undefined in C++, so the limits have to be checked
// before the cast. 2147483647.9 saturates to INT_MAX, while 2147483646.5 is still in range and
// just loses its fraction.
TEST(ParameterValue, AsIntOfNanIsZeroAndOfHugeValuesSaturates) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        int expected;
    } cases[] = {
        {std::nan(""), 0}, {inf, INT_MAX},          {-inf, INT_MIN},          {1e10, INT_MAX},
        {-1e10, INT_MIN},  {2147483647.9, INT_MAX}, {-2147483648.9, INT_MIN}, {2147483646.5, 2147483646},
    };
    for (const auto& c : cases) EXPECT_EQ(ParameterValue(c.value).asInt(), c.expected) << c.value;
    // NaN is true although its int is 0, so asBool() can't be derived from asInt().
    EXPECT_TRUE(ParameterValue(std::nan("")).asBool());
}

TEST(ParameterValue, AssignmentCopiesOnlyTheSourceKindsPayload) {
    ParameterValue value(1.0, 2.0);
    value = ParameterValue(3.0);
    EXPECT_EQ(value.getType(), "double");
    EXPECT_EQ(value.asDouble(), 3.0);
    // The target was a vec2 before it became a double, and its old components 1 and 2 are still
    // readable.
    float x = 0, y = 0;
    value.asVec2(x, y);
    EXPECT_EQ(x, 1.0f);
    EXPECT_EQ(y, 2.0f);

    value = ParameterValue("kept");
    value = ParameterValue(5);
    EXPECT_EQ(value.asInt(), 5);
    EXPECT_EQ(value.stringValue, "kept");

    // Assigning an object to itself must keep both the active payload and the leftover text.
    const ParameterValue& self = value;
    value = self;
    EXPECT_EQ(value.asInt(), 5);
    EXPECT_EQ(value.stringValue, "kept");

    const ParameterValue copy(value);  // starts from zeros: nothing but the kind's payload
    EXPECT_EQ(copy.asInt(), 5);
    EXPECT_EQ(copy.stringValue, "");
    EXPECT_EQ(vec4Of(copy), (Vec4{0, 0, 0, 0}));
}

// The stored 4.0 is untouched, yet the getters answer with zero, false or empty text, because they
// go by the kind and not by which payload is set.
TEST(ParameterValue, UnknownKindReadsAsNothing) {
    ParameterValue value(4.0);
    value.type = static_cast<ParameterValue::Type>(9);
    EXPECT_EQ(value.getType(), "unknown");
    EXPECT_EQ(value.asDouble(), 0.0);
    EXPECT_EQ(value.asInt(), 0);
    EXPECT_FALSE(value.asBool());
    EXPECT_EQ(value.asString(), "");
}

}  // namespace
