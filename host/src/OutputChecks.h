#pragma once
// What keeps the write from putting a new picture in place of an output, read
// from the system before anything is made or moved. The up-front check of the
// renderer and the write itself ask the same questions in the same order, so
// that both give the same reason for the same obstacle.
//
// An output is refused only for an obstacle that a call showed, never because
// a call failed: a call the system lacks (ENOSYS), that a sandbox refuses
// (EPERM, ENOSYS) or that the filesystem does not do (EOPNOTSUPP, ENOTTY,
// EINVAL) says nothing of the output, and another call that answers the same
// question is asked in its place. Where none answers, the question is left to
// the write, which meets the obstacle itself and keeps the old file.
#include <sys/types.h>

#include <optional>
#include <string>

#include "ofxhost/HostError.h"

namespace ofxhost {

HostError writeError(const std::string& path, const std::string& reason);

// Why a file of this mode is not read or replaced: a folder gives the
// system's reason, anything else that is not a regular file is named.
std::string notRegularReason(mode_t mode);

// The folder part of a path: "" or ending in '/'.
std::string folderOf(const std::string& path);

// What the system told of a file or folder.
struct PathStatus {
    mode_t mode = 0;
    uid_t uid = 0;
    dev_t device = 0;
    long long size = 0;
    // Immutable or append-only, and the root of a mount (something is
    // mounted on it), where the status call told (statx, as the kernel and
    // the filesystem report them); else asked separately.
    std::optional<bool> held;
    std::optional<bool> mountRoot;
};

// The file a path names once links are followed, and what is there.
struct OutputTarget {
    std::string file;
    bool exists = false;
    PathStatus status;  // of the file, when it exists
};

// Follows the path's links; throws the write's error for a path that is not
// a regular file or a link to one (or to nothing), or whose status no call
// gives (without it a link could not be told from a file).
OutputTarget resolveTarget(const std::string& path);

// The system's reason why the write could not take its temporary file out of
// the target's folder again, to put it in the target's place or to remove it
// after a failure, or 0.
int replacementRefusal(const OutputTarget& target);

// The system's reason why the write could not make its temporary file in the
// folder and write the picture there, or 0.
int creationRefusal(const std::string& folder);

}  // namespace ofxhost
