/*
 * Decides which texts can name a user preset and cuts value texts down to what an XML file can
 * hold. The text walks step by utf8::sequenceLength, whose 0 marks a malformed byte. problemWith
 * runs its tests in a fixed order and returns the reason of the first that fails, so later tests
 * can count on what earlier ones proved. menuHeader both writes the header and serves to recognise
 * one, which keeps the two in step. Nothing is stored between calls.
 */
#include "presets/PresetText.h"

#include <cstdio>
#include <cstdlib>

#include "common/FrameworkKeys.h"
#include "common/Utf8Text.h"

namespace FK = FrameworkKeys;

namespace preset_text {

namespace {

// Leaving on length 0 also keeps the loop from standing still, as i would never advance.
bool hasControlCharacter(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8::sequenceLength(text, i);
        if (length == 0) return false;  // callers test validity first
        if (utf8::isControlAt(text, i, length)) return true;
        i += length;
    }
    return false;
}

bool isMenuEntry(const std::string& name) {
    for (const char* entry : {FK::kLoadDefaultsOption, FK::kNoUserPresets, FK::kNoFactoryPresetsAtDescribe,
                              FK::kNoFactoryPresetsRebuilt})
        if (name == entry) return true;
    // A header: "Select from <count> preset(s)" for the count it names.
    const std::string prefix = "Select from ";
    // On a name shorter than the prefix, compare sees just the characters there are and reports a
    // difference, so the pointer below stays inside the name.
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    const char* digits = name.c_str() + prefix.size();
    // strtoull would also accept leading blanks or a sign, so a digit must come first.
    if (*digits < '0' || *digits > '9') return false;
    const unsigned long long count = std::strtoull(digits, nullptr, 10);
    // Rebuilding the header makes the match exact: "Select from 3 presets" is an entry, while
    // "Select from 03 presets" and "Select from 1 presets" are not.
    return name == menuHeader(static_cast<std::size_t>(count));
}

}  // namespace

std::string menuHeader(std::size_t count) {
    char header[64];
    std::snprintf(header, sizeof header, FK::kPresetMenuHeaderFormat, count, count == 1 ? "" : "s");
    return header;
}

std::string xmlStorable(const std::string& text, bool* changed) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8::sequenceLength(text, i);
        if (length == 0) {
            // Drops a single byte and tries again at the next, so well-formed text after a broken
            // byte survives.
            ++i;
            continue;
        }
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const bool c0 = length == 1 && lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r';
        // U+FFFE and U+FFFF: EF BF BE and EF BF BF.
        const bool nonCharacter = length == 3 && lead == 0xEF &&
                                  static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                                  static_cast<unsigned char>(text[i + 2]) >= 0xBE;
        if (!c0 && !nonCharacter) out.append(text, i, length);
        i += length;
    }
    // The loop drops bytes but never replaces or adds one, so equal sizes mean equal texts.
    if (changed) *changed = out.size() != text.size();
    return out;
}

std::string problemWith(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
        return "a preset name may not contain '/' or '\\' or be '.' or '..'";
    if (!utf8::isValid(name)) return "a preset name must be valid UTF-8 text";
    // Needs the validity test above: hasControlCharacter gives up with false at a malformed byte.
    if (hasControlCharacter(name)) return "a preset name may not hold control characters";
    if (name.find_first_not_of(' ') == std::string::npos) return "a preset name may not be blank";
    if (isMenuEntry(name)) return "a preset name may not be an entry of the preset menus";
    return std::string();
}

}  // namespace preset_text
