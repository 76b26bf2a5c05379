#pragma once

#include <cstddef>
#include <string_view>

#include "common/AsciiCase.h"

// The colour names of the overlays, shared by the definition's overlay colour
// rule and by the overlays' own colour reading. Each side keeps its own rule
// for the other colour forms; only the names and their values live here.

struct ColorName {
    std::string_view name;  // lower case ASCII
    float r, g, b;          // 0..1
};

inline constexpr ColorName kColorNames[] = {
    {"red", 1.0f, 0.0f, 0.0f},   {"green", 0.0f, 1.0f, 0.0f},   {"blue", 0.0f, 0.0f, 1.0f},
    {"cyan", 0.0f, 1.0f, 1.0f},  {"magenta", 1.0f, 0.0f, 1.0f}, {"yellow", 1.0f, 1.0f, 0.0f},
    {"white", 1.0f, 1.0f, 1.0f}, {"black", 0.0f, 0.0f, 0.0f},   {"gray", 0.5f, 0.5f, 0.5f},
    {"grey", 0.5f, 0.5f, 0.5f},  {"orange", 1.0f, 0.5f, 0.0f},  {"purple", 0.5f, 0.0f, 0.5f},
    {"pink", 1.0f, 0.5f, 0.5f},
};

// The entry whose name equals text with its ASCII capitals folded to lower
// case (asciiToLower: independent of the locale, other bytes compared as they
// are, the whole text including any NUL byte); nullptr when there is none.
// The returned entry is static and never changes; thread-safe, allocates
// nothing.
constexpr const ColorName* findColorName(std::string_view text) {
    for (const ColorName& entry : kColorNames) {
        if (entry.name.size() != text.size()) continue;
        std::size_t i = 0;
        while (i < text.size() && asciiToLower(text[i]) == entry.name[i]) ++i;
        if (i == text.size()) return &entry;
    }
    return nullptr;
}
