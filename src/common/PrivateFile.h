#pragma once

#include <cstdio>
#include <string>

// Opens path for writing from its start, as fopen(path, "w") would, but safely
// for a file at a predictable name in a world-writable folder such as /tmp:
//
// - a symbolic link at path is never followed (O_NOFOLLOW): the open fails;
// - a new file is created with mode 0600;
// - the descriptor is close-on-exec, so child processes do not inherit it;
// - an existing entry is accepted only when it is a regular file owned by the
//   effective user with a single link; anything else (another user's file, a
//   hard link, a FIFO, a device, a folder) is left untouched and the open fails;
// - the file is truncated only after those checks.
//
// Returns the stream (the caller closes it with fclose) or null on failure,
// with errno describing why. Never blocks on a FIFO.
FILE* openPrivateFileForWriting(const std::string& path);
