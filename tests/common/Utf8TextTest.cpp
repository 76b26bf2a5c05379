// UTF-8 text as log lines show outside text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Utf8Text.h"

namespace {

TEST(Utf8Text, PrintableKeepsUtf8AndEscapesEverythingElse) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"warm", "warm"},
        {"Grüße ✓ 日本", "Grüße ✓ 日本"},
        {"caf\xE9.xml", "caf\\xE9.xml"},
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"\xE6\x97", "\\xE6\\x97"},  // a sequence cut short
        {"\xE6\x97"
         "a",
         "\\xE6\\x97a"},  // and the character after it kept
        {"two\nlines\r", "two\\x0Alines\\x0D"},
        {"c1\xC2\x85", "c1\\xC2\\x85"},
        {"\033[31mred\x7F", "\\x1B[31mred\\x7F"},
        {std::string("a\0b", 3), "a\\x00b"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(utf8::printable(text), shown) << shown;
}

TEST(Utf8Text, ValidityRefusesEveryMalformedSequence) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"Grüße ✓ 日本 \xF0\x9F\x8E\xB5", true},
        {"caf\xE9", false},
        {"\xED\xA0\x80", false},      // a UTF-16 surrogate
        {"\xC0\xAF", false},          // an overlong '/'
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE6\x97", false},          // cut short
        {"\x80", false},              // a stray continuation byte
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(utf8::isValid(text), valid) << utf8::printable(text);
}

}  // namespace
