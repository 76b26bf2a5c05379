/*
 * Walks byte strings one UTF-8 sequence at a time. sequenceLength classifies the bytes at an
 * index, and isValid and printable both advance by its result, so they agree on what is well
 * formed. A result of 0 ends isValid, while printable escapes one byte and tries again at the
 * next.
 */
#include "common/Utf8Text.h"

#include <cstdio>

namespace utf8 {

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
        // The narrowed second byte rejects overlong forms and surrogates: E0 80 80 fails because
        // 80 is below A0, and ED A0 80 (U+D800) because A0 is above 9F.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Must precede the loop, which reads up to text[i + length - 1].
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[i + k]);
        if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return 0;
    }
    return length;
}

// C1 controls are encoded C2 80 to C2 9F.
bool isControlAt(const std::string& text, std::size_t i, std::size_t length) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (length == 1) return lead < 0x20 || lead == 0x7F;
    return length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

bool isValid(const std::string& text) {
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
        // The length test comes first because isControlAt expects a well-formed sequence.
        if (length > 0 && !isControlAt(text, i, length)) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        // One byte at a time: the rest of a malformed sequence may start a good one.
        const std::size_t escaped = length == 0 ? 1 : length;
        // A control character is escaped whole: C2 85 has length 2 and becomes \xC2\x85.
        for (std::size_t k = 0; k < escaped; ++k) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[i + k]));
            out += hex;
        }
        i += escaped;
    }
    return out;
}

}  // namespace utf8
