#include "presets/PresetText.h"

#include <cstdio>
#include <cstdlib>

#include "common/FrameworkKeys.h"

namespace FK = FrameworkKeys;

namespace preset_text {

namespace {

// The length of the well-formed UTF-8 sequence at text[i], 0 when the bytes
// there do not start one.
std::size_t sequenceLength(const std::string& text, std::size_t i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[i + k]);
        if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return 0;
    }
    return length;
}

// C0 controls, DEL, and the C1 controls U+0080 to U+009F (encoded C2 80 to C2 9F).
bool isControlAt(const std::string& text, std::size_t i, std::size_t length) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (length == 1) return lead < 0x20 || lead == 0x7F;
    return length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

bool hasControlCharacter(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceLength(text, i);
        if (length == 0) return false;  // callers test validity first
        if (isControlAt(text, i, length)) return true;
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
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    const char* digits = name.c_str() + prefix.size();
    if (*digits < '0' || *digits > '9') return false;
    const unsigned long long count = std::strtoull(digits, nullptr, 10);
    return name == menuHeader(static_cast<std::size_t>(count));
}

}  // namespace

bool isValidUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceLength(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceLength(text, i);
        if (length > 0 && !isControlAt(text, i, length)) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        // One byte at a time: the rest of a malformed sequence may start a good one.
        const std::size_t escaped = length == 0 ? 1 : length;
        for (std::size_t k = 0; k < escaped; ++k) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[i + k]));
            out += hex;
        }
        i += escaped;
    }
    return out;
}

std::string menuHeader(std::size_t count) {
    char header[64];
    std::snprintf(header, sizeof header, FK::kPresetMenuHeaderFormat, count, count == 1 ? "" : "s");
    return header;
}

std::string xmlStorable(const std::string& text, bool* changed) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceLength(text, i);
        if (length == 0) {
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
    if (changed) *changed = out.size() != text.size();
    return out;
}

std::string problemWith(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
        return "a preset name may not contain '/' or '\\' or be '.' or '..'";
    if (!isValidUtf8(name)) return "a preset name must be valid UTF-8 text";
    if (hasControlCharacter(name)) return "a preset name may not hold control characters";
    if (name.find_first_not_of(' ') == std::string::npos) return "a preset name may not be blank";
    if (isMenuEntry(name)) return "a preset name may not be an entry of the preset menus";
    return std::string();
}

}  // namespace preset_text
