/*
 * Checks number parsing and formatting against fixed tables of text and value. The expect
 * functions hold the tables, and each runs twice: from a plain test, and under a fixture whose
 * locale writes a decimal comma. Both runs expect the same results, so a reader or formatter that
 * follows the process locale fails in the second.
 */
#include "common/NumberText.h"

#include "CommaDecimalLocale.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

class NumberTextInCommaLocale : public CommaDecimalLocale {};

struct LenientCase {
    const char* text;
    double expected;
};

// Reading stops at the first character that cannot continue the number: "1,5" gives 1.0, and "1e"
// gives 1.0 because an exponent needs digits. Text without a number gives 0.0 instead of an error.
void expectLenientTable() {
    const LenientCase cases[] = {
        {"0.5", 0.5}, {"  \t-2.5px", -2.5}, {"1e3", 1000.0}, {"+.25", 0.25}, {"0x1p-2", 0.25}, {"abc", 0.0},
        {"", 0.0},    {"0,5", 0.0},         {"1,5", 1.0},    {"1e", 1.0},    {".", 0.0},       {"-", 0.0},
    };
    for (const LenientCase& c : cases) EXPECT_EQ(parseDoubleLenient(c.text), c.expected) << c.text;
    EXPECT_EQ(parseDoubleLenient(nullptr), 0.0);
    EXPECT_EQ(parseDoubleLenient("1e999"), HUGE_VAL);
    EXPECT_TRUE(std::isinf(parseDoubleLenient("-inf")));
    EXPECT_TRUE(std::isnan(parseDoubleLenient("nan")));

    // The float reader takes the same text and tells how much it read.
    std::size_t length = 99;
    for (const LenientCase& c : cases)
        EXPECT_EQ(parseFloatLenient(c.text, &length), static_cast<float>(c.expected)) << c.text;
    // Leading white space counts towards the length: three blanks and the four characters of
    // "-2.5" make 7.
    parseFloatLenient("  \t-2.5px", &length);
    EXPECT_EQ(length, 7u);
    parseFloatLenient("abc", &length);
    EXPECT_EQ(length, 0u);
    // 1e39 fits a double but exceeds the largest float, about 3.4e38; the overflowing text still
    // counts as read in full.
    EXPECT_EQ(parseFloatLenient("1e39", &length), HUGE_VALF);
    EXPECT_EQ(length, 4u);
}

void expectStodTable() {
    struct Case {
        const char* text;
        double expected;
        std::size_t pos;
    };
    const Case cases[] = {{"0.5", 0.5, 3}, {" 2.5px", 2.5, 4}, {"-1e-3", -0.001, 5}, {"7", 7.0, 1}};
    for (const Case& c : cases) {
        std::size_t pos = 0;
        EXPECT_EQ(stodClassic(c.text, &pos), c.expected) << c.text;
        EXPECT_EQ(pos, c.pos) << c.text;
    }
    for (const char* bad : {"", "x", " ", ",5", "-"}) {
        try {
            stodClassic(bad);
            ADD_FAILURE() << "no exception for '" << bad << "'";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "stod") << bad;
        }
    }
    // 1e-400 lies below the smallest double above zero, about 4.9e-324, so underflow must throw
    // just as overflow does.
    for (const char* huge : {"1e999", "-1e999", "1e-400"}) {
        try {
            stodClassic(huge);
            ADD_FAILURE() << "no exception for '" << huge << "'";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "stod") << huge;
        }
    }
}

void expectFormatTable() {
    const struct {
        double value;
        const char* text;
    } cases[] = {{0.0, "0.000000"},   {0.5, "0.500000"},
                 {-2.9, "-2.900000"}, {1e6, "1000000.000000"},
                 {1e-7, "0.000000"},  {std::numeric_limits<double>::infinity(), "inf"}};
    for (const auto& c : cases) EXPECT_EQ(toStringClassic(c.value), c.text) << c.text;
    // The largest double has 309 digits before the point; the point and six decimals bring the
    // text to 316 characters.
    EXPECT_EQ(toStringClassic(std::numeric_limits<double>::max()).size(), 316u);
}

TEST(NumberText, ReadsLikeStrtodInTheCLocale) {
    expectLenientTable();
}
TEST(NumberText, ThrowsLikeStod) {
    expectStodTable();
}
TEST(NumberText, FormatsLikeToString) {
    expectFormatTable();
}

TEST(NumberText, StodKeepsErrnoOnSuccess) {
    // A nonzero start value reveals both a call that clears errno and one that sets it to another
    // error.
    errno = EDOM;
    stodClassic("1.5");
    EXPECT_EQ(errno, EDOM);
}

TEST_F(NumberTextInCommaLocale, IgnoresTheProcessLocale) {
    // The library's own functions follow the locale: proof the fixture took effect.
    EXPECT_EQ(std::stod("0,5"), 0.5);
    expectLenientTable();
    expectStodTable();
    expectFormatTable();
    // The thread's locale is unchanged by formatting.
    EXPECT_EQ(*std::localeconv()->decimal_point, ',');
}

}  // namespace
