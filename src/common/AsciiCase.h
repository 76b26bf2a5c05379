#pragma once

#include <string>

// Case folding for the words of the effect definition and of the log (colour
// names, log level words), independent of the process locale.
//
// The C library's tolower follows LC_CTYPE, which a host may set before it
// loads the plug-in: under a Turkish single-byte locale it maps 'I' to the
// dotless i (0xFD) and the dotted capital I (0xDD) to 'i', so "PINK" would no
// longer match "pink" while a non-ASCII word could. These functions fold the
// 26 ASCII capitals A-Z only and leave every other byte unchanged (UTF-8
// sequences included). They never read or change the locale and are
// thread-safe.

constexpr char asciiToLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string asciiLowerCase(std::string text) {
    for (char& c : text) c = asciiToLower(c);
    return text;
}
