#pragma once

#include <cstddef>
#include <string>

// File-system helpers of PresetManager that go beyond the C library's plain
// calls: the ownership and symlink test of the fallback form, the password
// database lookup, and the replace-by-rename write. All are thread-safe.
namespace preset_fs {

// True when path lies strictly below root and one of its existing components
// below root (root itself excluded, path's last component included) is a
// symbolic link, belongs to another user than the effective one, or cannot be
// examined. A missing component ends the walk: nothing below it exists yet.
bool hasUntrustedComponent(const std::string& root, const std::string& path);

// The real user's home folder from the password database; empty when the
// user has no entry or the entry has no home folder.
std::string passwordDatabaseHome();

// Reads the whole file at path into bytes. Fails (false) for anything but a
// regular file, so a folder or a FIFO at a preset's name neither blocks the
// calling host thread nor reads as a huge file, and for a file of more than
// maxBytes, which is refused by its size before anything is read. On failure
// problem receives why, as a phrase that follows the path: ": <the system's
// error text>", " is not a regular file", or " holds <size> bytes, more than
// the <maxBytes> bytes a preset file may hold".
bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string& bytes, std::string& problem);

// Writes bytes to a new file of a unique hidden name in path's folder
// (created exclusively, mode 0644 before the umask), flushes it to disk and
// renames it over path. On any failure the temporary file is removed, path is
// left as it was, and false is returned with errno telling why.
bool replaceFileAtomically(const std::string& path, const std::string& bytes);

}  // namespace preset_fs
