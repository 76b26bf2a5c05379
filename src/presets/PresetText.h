#pragma once

#include <cstddef>
#include <string>

// Rules for the texts of presets: the names of user presets, the value texts
// a preset file can hold, and names as log lines and messages show them.
// Pure functions of their arguments; thread-safe.
namespace preset_text {

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates
// or code points above U+10FFFF.
bool isValidUtf8(const std::string& text);

// The text as a log line or a message may show it: every well-formed UTF-8
// character that is not a control character stays as it is; every other byte
// (control characters, bytes of malformed sequences) becomes "\xNN", so a
// name read from disk or typed by a user can neither break a line nor carry
// bytes that are not UTF-8.
std::string printable(const std::string& text);

// A menu header with a count: "Select from %zu preset%s".
std::string menuHeader(std::size_t count);

// Why a name (without its ".xml") cannot name a user preset, or the empty
// text when it can. A preset name is the file name of its preset in the
// user folder and an option of the preset menu, so it must be one plain file
// name (no '/' or '\', not "." or ".."), valid UTF-8 (menu options are UTF-8
// labels), free of control characters, not blank, and not one of the menus'
// own entries (the headers and ">> Load Defaults <<"), which the menu could
// not tell from the preset.
std::string problemWith(const std::string& name);

// The text without what an XML 1.0 document cannot hold: control characters
// other than tab, line feed and carriage return, U+FFFE and U+FFFF, and bytes
// that are not well-formed UTF-8. *changed tells whether anything was dropped.
std::string xmlStorable(const std::string& text, bool* changed);

}  // namespace preset_text
