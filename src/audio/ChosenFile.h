#pragma once

// What a path that the user chose (an audio file, the analysis next to it)
// names, learnt at once: nothing that could make the caller wait, a named
// pipe without a writer or a device, is opened. Host threads (a parameter
// change, a render) ask, so a wait here would hang the host.

#include <string>

enum class ChosenFile {
    Readable,    // a regular file, or a link to one, that opens for reading
    NotRegular,  // there, but a folder, a named pipe, a device or a socket
    Unopenable,  // missing, a dangling link, or a file this process may not read
};

ChosenFile inspectChosenFile(const std::string& path);

// Whether the analysis at path is there to be loaded rather than made by the
// audio tool: anything there but a file that cannot be opened. One that is
// not a regular file is loaded too, and its load reports it unreadable.
bool analysisIsThere(const std::string& path);
