#pragma once

#include <cstddef>
#include <string>

// UTF-8 text as the plug-in checks it and as log lines and messages show
// outside text (names read from disk or typed by a user, a tool's output).
// Pure functions of their arguments; thread-safe.
namespace utf8 {

// The length of the well-formed UTF-8 sequence at text[i] (i < text.size()),
// 0 when the bytes there do not start one: a stray continuation byte, an
// overlong form, a surrogate, a code point above U+10FFFF or a cut sequence.
std::size_t sequenceLength(const std::string& text, std::size_t i);

// Whether the well-formed sequence of `length` bytes at text[i] is a control
// character: C0, DEL, or C1 (U+0080 to U+009F).
bool isControlAt(const std::string& text, std::size_t i, std::size_t length);

// Well-formed UTF-8 throughout.
bool isValid(const std::string& text);

// The text as a log line or a message may show it: every well-formed UTF-8
// character that is not a control character stays as it is; every other byte
// (control characters, bytes of malformed sequences) becomes "\xNN", so that
// outside text can neither break a line nor carry bytes that are not UTF-8
// (a terminal's escape sequences among them).
std::string printable(const std::string& text);

}  // namespace utf8
