// The rules for user preset names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presets/PresetText.h"

namespace {

TEST(PresetText, RefusesNamesNoMenuOptionOrFileCanCarry) {
    // The empty name gets this message too, not the one for blank names.
    const std::string path = "a preset name may not contain '/' or '\\' or be '.' or '..'";
    // Bad encoding is reported as such: the overlong '/' gets this message, not the one about '/'.
    const std::string utf8 = "a preset name must be valid UTF-8 text";
    const std::string control = "a preset name may not hold control characters";
    // Blank means nothing but spaces; spaces around other text are accepted.
    const std::string blank = "a preset name may not be blank";
    // Only complete menu entries are refused. "Select from 1 preset" is one, but the same text
    // with "presets" is not.
    const std::string entry = "a preset name may not be an entry of the preset menus";
    // Pairs a name with the exact message expected, where an empty message means the name is
    // accepted.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"warm", ""},
        {"Grüße ✓ 日本", ""},
        {" leading and trailing ", ""},
        {"Select from presets", ""},
        {"Select from 1 presets", ""},  // no header ever reads so
        {"(no presets", ""},
        {"", path},
        {".", path},
        {"..", path},
        {"a/b", path},
        {"a\\b", path},
        {"caf\xE9", utf8},
        {"\xED\xA0\x80", utf8},  // a UTF-16 surrogate
        {"\xC0\xAF", utf8},      // an overlong '/'
        {"two\nlines", control},
        {"tab\there", control},
        {"del\x7F", control},
        {"c1\xC2\x85", control},
        {" ", blank},
        {"   ", blank},
        {">> Load Defaults <<", entry},
        {"(no presets found)", entry},
        {"(no presets)", entry},
        {"(no factory presets)", entry},
        {"Select from 1 preset", entry},
        {"Select from 12 presets", entry},
    };
    for (const auto& [name, problem] : cases) EXPECT_EQ(preset_text::problemWith(name), problem) << name;
}

}  // namespace
