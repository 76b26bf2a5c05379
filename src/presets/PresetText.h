#pragma once

#include <cstddef>
#include <string>

// Rules for the texts of presets: the names of user presets and the value
// texts a preset file can hold (names as log lines show them: utf8::printable).
// Pure functions of their arguments; thread-safe.
namespace preset_text {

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
