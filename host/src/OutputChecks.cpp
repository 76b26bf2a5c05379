#include "OutputChecks.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "FileDescriptor.h"

namespace ofxhost {

HostError writeError(const std::string& path, const std::string& reason) {
    return HostError("cannot write image '" + path + "': " + reason);
}

std::string notRegularReason(mode_t mode) {
    if (S_ISDIR(mode)) return std::strerror(EISDIR);
    const char* kind = S_ISFIFO(mode)   ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "something";
    return std::string("it is ") + kind + ", not a regular file";
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

namespace {

// Whether a failed call's errno names an obstacle on the way to the folder or
// in it, one that the write meets too. Any other failure is the call's own
// and says nothing of the output: EPERM among them, which a sandbox answers
// for a call it refuses (an immutable folder is told by its attributes).
bool namesAnObstacle(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case EACCES:
        case ELOOP:
        case ENAMETOOLONG:
        case EROFS:
        case ENOSPC:
        case EDQUOT:
            return true;
        default:
            return false;
    }
}

// A file of /proc, whole; nullopt where it cannot be read or is empty (no
// file of /proc that is read here is, where it can be read).
std::optional<std::string> procFile(const std::string& path) {
    const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    if (text.empty()) return std::nullopt;
    return text;
}

// The rest of the line of a /proc file that starts with "KEY:".
std::optional<std::string> fieldOf(const std::string& text, const std::string& key) {
    const std::string start = key + ":";
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, start.size(), start) == 0)
            return text.substr(at + start.size(), end - at - start.size());
        at = end + 1;
    }
    return std::nullopt;
}

// The numbers of a field, in the given base.
std::vector<unsigned long long> numbersOf(const std::string& field, int base = 10) {
    std::vector<unsigned long long> numbers;
    const char* at = field.c_str();
    for (;;) {
        char* end = nullptr;
        const unsigned long long n = std::strtoull(at, &end, base);
        if (end == at) return numbers;
        numbers.push_back(n);
        at = end;
    }
}

// The field of this process's status in /proc.
std::optional<std::string> statusField(const std::string& key) {
    const auto status = procFile("/proc/self/status");
    return status ? fieldOf(*status, key) : std::nullopt;
}

// --- Status and attributes ---------------------------------------------------

// The status of what the path names, a last link not followed: 0, or the
// errno of the last call asked. statx tells the attributes and whether the
// path is a mount's root where the kernel and the filesystem report them;
// where statx fails, fstatat is asked (and glibc answers a kernel without
// statx from fstatat itself, with no attributes).
int statusOf(const std::string& path, PathStatus* status) {
    struct statx x;
    constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_UID | STATX_SIZE;
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, kWanted, &x) == 0 &&
        (x.stx_mask & kWanted) == kWanted) {
        status->mode = x.stx_mode;
        status->uid = x.stx_uid;
        status->device = makedev(x.stx_dev_major, x.stx_dev_minor);
        status->size = static_cast<long long>(x.stx_size);
        constexpr uint64_t kHeld = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
        if ((x.stx_attributes_mask & kHeld) == kHeld) status->held = (x.stx_attributes & kHeld) != 0;
        if (x.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
            status->mountRoot = (x.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
        return 0;
    }
    struct stat info;
    if (fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    status->mode = info.st_mode;
    status->uid = info.st_uid;
    status->device = info.st_dev;
    status->size = info.st_size;
    return 0;
}

// Whether the kernel keeps the file or folder as it is: it removes or
// replaces no file that is immutable or append-only, and takes no name out of
// a folder that is. The status tells where statx reported the attributes;
// else FS_IOC_GETFLAGS on the path opened for reading does; nullopt where
// neither tells.
std::optional<bool> heldInPlace(const std::string& path, const PathStatus& status, bool folder) {
    if (status.held) return status.held;
    const int follow = folder ? O_DIRECTORY : O_NOFOLLOW;
    const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | follow));
    int flags = 0;
    if (fd.get() < 0 || ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return std::nullopt;
    return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

// --- Mounts ------------------------------------------------------------------

// The id of the mount that the path reaches (a folder's last link followed,
// a file's not): from name_to_handle_at, which gives it with the error it
// returns for a handle of no bytes, else from the path opened with O_PATH and
// its entry in /proc/self/fdinfo; nullopt where neither tells.
std::optional<int> mountIdOf(const std::string& path, bool folder) {
    file_handle none{};
    none.handle_bytes = 0;
    int id = 0;
    if (name_to_handle_at(AT_FDCWD, path.c_str(), &none, &id, folder ? AT_SYMLINK_FOLLOW : 0) == 0 ||
        errno == EOVERFLOW)
        return id;
    const FileDescriptor fd(open(path.c_str(), O_PATH | O_CLOEXEC | (folder ? O_DIRECTORY : O_NOFOLLOW)));
    if (fd.get() < 0) return std::nullopt;
    const auto fdinfo = procFile("/proc/self/fdinfo/" + std::to_string(fd.get()));
    const auto field = fdinfo ? fieldOf(*fdinfo, "mnt_id") : std::nullopt;
    const auto numbers = field ? numbersOf(*field) : std::vector<unsigned long long>{};
    if (numbers.size() != 1) return std::nullopt;
    return static_cast<int>(numbers[0]);
}

// Whether a file is mounted on the target, which the kernel's rename does not
// replace (EBUSY): the target's status tells where statx reports a mount's
// root (Linux 5.8 on); else the mount the target's path reaches is another
// than its folder's. nullopt where nothing tells.
std::optional<bool> mountedOn(const OutputTarget& target, const std::string& folder) {
    if (target.status.mountRoot) return target.status.mountRoot;
    const auto file = mountIdOf(target.file, false);
    if (!file) return std::nullopt;
    const auto in = mountIdOf(folder, true);
    if (!in) return std::nullopt;
    return *file != *in;
}

// --- The caller's credentials -----------------------------------------------

// Whether the calling thread holds the capability in its effective set:
// capget, else CapEff of /proc/self/status; nullopt where neither tells.
std::optional<bool> holdsCapability(int capability) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, sets) == 0)
        return (sets[capability / 32].effective >> (capability % 32) & 1) != 0;
    const auto field = statusField("CapEff");
    const auto bits = field ? numbersOf(*field, 16) : std::vector<unsigned long long>{};
    if (bits.size() != 1) return std::nullopt;
    return (bits[0] >> capability & 1) != 0;
}

// The filesystem user or group id, which the kernel compares with owners:
// setfsuid and setfsgid with an id that is no one's change nothing and
// return it (they fail otherwise only where the call is refused, returning
// an error number's negative); else the fourth id of /proc/self/status's
// line.
std::optional<unsigned long long> filesystemId(bool group) {
    const int id = group ? setfsgid(static_cast<gid_t>(-1)) : setfsuid(static_cast<uid_t>(-1));
    if (id >= 0 || id <= -4096) return static_cast<unsigned long long>(static_cast<unsigned>(id));
    const auto field = statusField(group ? "Gid" : "Uid");
    const auto ids = field ? numbersOf(*field) : std::vector<unsigned long long>{};
    if (ids.size() != 4) return std::nullopt;
    return ids[3];
}

// How the ids of this process's user namespace map to the initial
// namespace's, which the filesystem's options name (/proc/self/uid_map or
// gid_map).
struct IdMap {
    std::vector<std::vector<unsigned long long>> ranges;  // inside, outside, count

    // The initial namespace maps every id to itself.
    bool initial() const {
        return ranges.size() == 1 && ranges[0][0] == 0 && ranges[0][1] == 0 && ranges[0][2] == 4294967295ULL;
    }
    std::optional<unsigned long long> outside(unsigned long long id) const {
        for (const auto& r : ranges)
            if (id >= r[0] && id - r[0] < r[2]) return r[1] + (id - r[0]);
        return std::nullopt;
    }
};

std::optional<IdMap> idMap(const char* path) {
    const auto text = procFile(path);
    if (!text) return std::nullopt;
    IdMap map;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        const auto numbers = numbersOf(line);
        if (numbers.size() != 3) return std::nullopt;
        map.ranges.push_back(numbers);
    }
    return map;
}

// --- Free space ---------------------------------------------------------------

// The ids a filesystem gives its reserved blocks to (ext2, ext3, ext4 and
// f2fs keep blocks that only they may take).
struct ReservedFor {
    unsigned long long user = 0;
    unsigned long long group = 0;
};

// One line of /proc/self/mountinfo: the mount's id, its device
// ("major:minor") and the filesystem's options; nullopt for a line that is
// not one.
struct MountLine {
    std::string id;
    std::string device;
    std::string options;
};

std::optional<MountLine> mountLine(const std::string& line) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) fields.push_back(word);
    // The optional fields from the seventh on end at "-"; the filesystem's
    // type, source and options follow.
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (fields.size() < 10 || dash + 3 >= fields.size()) return std::nullopt;
    return MountLine{fields[0], fields[2], fields[dash + 3]};
}

// The ids the folder's filesystem gives its reserved blocks to, from the
// filesystem's options in /proc/self/mountinfo, which name resuid and resgid
// whenever they are not root's: its line is the mount of the folder's
// device, else the mount the folder reaches. nullopt where the line cannot
// be read.
std::optional<ReservedFor> reservedFor(const std::string& folder) {
    const auto mounts = procFile("/proc/self/mountinfo");
    if (!mounts) return std::nullopt;
    std::vector<MountLine> lines;
    std::istringstream text(*mounts);
    for (std::string line; std::getline(text, line);)
        if (auto parsed = mountLine(line)) lines.push_back(std::move(*parsed));
    auto find = [&lines](auto matches) {
        const auto at = std::find_if(lines.begin(), lines.end(), matches);
        return at == lines.end() ? nullptr : &*at;
    };
    const MountLine* found = nullptr;
    PathStatus status;
    if (statusOf(folder, &status) == 0) {
        const std::string device =
            std::to_string(major(status.device)) + ":" + std::to_string(minor(status.device));
        found = find([&device](const MountLine& m) { return m.device == device; });
    }
    if (!found) {
        if (const auto mount = mountIdOf(folder, true)) {
            const std::string id = std::to_string(*mount);
            found = find([&id](const MountLine& m) { return m.id == id; });
        }
    }
    if (!found) return std::nullopt;
    ReservedFor reserved;
    std::istringstream list(found->options);
    for (std::string option; std::getline(list, option, ',');) {
        const auto ids = numbersOf(option.substr(option.find('=') + 1));
        if (ids.size() != 1) continue;
        if (option.rfind("resuid=", 0) == 0) reserved.user = ids[0];
        if (option.rfind("resgid=", 0) == 0) reserved.group = ids[0];
    }
    return reserved;
}

// Whether the writer may take the filesystem's reserved blocks, by the
// kernel's rule (ext4_has_free_clusters, and f2fs's and ext2's alike): a
// writer that holds CAP_SYS_RESOURCE in the initial user namespace, whose
// filesystem user id is the filesystem's resuid (root, unless the
// filesystem names another), or that is in its resgid (its filesystem group
// or a supplementary group) when that is not root's group. The ids compare
// as the initial namespace sees them: root of a user namespace is another
// user there. nullopt where this cannot be told.
std::optional<bool> mayTakeReservedBlocks(const std::string& folder) {
    const auto users = idMap("/proc/self/uid_map");
    if (!users) return std::nullopt;
    const auto resource = holdsCapability(CAP_SYS_RESOURCE);
    if (users->initial() && resource == true) return true;
    const auto reserved = reservedFor(folder);
    const auto user = filesystemId(false);
    if (!reserved || !user) return std::nullopt;
    if (users->outside(*user) == reserved->user) return true;
    if (reserved->group != 0) {
        const auto groups = idMap("/proc/self/gid_map");
        const auto group = filesystemId(true);
        if (!groups || !group) return std::nullopt;
        std::vector<gid_t> supplementary(static_cast<size_t>(std::max(0, getgroups(0, nullptr))));
        const int count = getgroups(static_cast<int>(supplementary.size()), supplementary.data());
        if (count < 0) return std::nullopt;
        supplementary.resize(static_cast<size_t>(count));
        if (groups->outside(*group) == reserved->group) return true;
        for (const gid_t g : supplementary)
            if (groups->outside(g) == reserved->group) return true;
    }
    if (users->initial() && !resource) return std::nullopt;
    return false;
}

// Whether the filesystem has no block the writer may take: statvfs's count of
// free blocks (f_bfree) is 0, or of those free to any writer (f_bavail) while
// this writer may not take the reserved ones. Only a filesystem that reports
// its total (f_blocks) counts them: btrfs does, many FUSE and network
// filesystems and an unlimited tmpfs report none, and are never refused for
// it. Where the rule for reserved blocks cannot be told, the writer is taken
// to be one that may.
bool noFreeBlock(const struct statvfs& counts, const std::string& folder) {
    if (counts.f_blocks == 0) return false;
    if (counts.f_bfree == 0) return true;
    return counts.f_bavail == 0 && mayTakeReservedBlocks(folder) == false;
}

// 0, or the errno that says why the process may not create files in the
// folder (write and search permissions by the effective ids, EACCES; a
// read-only mount, EROFS; the folder missing): faccessat with AT_EACCESS,
// which glibc makes with faccessat2; where that is refused (as container
// profiles older than the call refuse it, with EPERM), the older faccessat,
// which asks by the real ids, where those are the effective ones. -1 where
// neither answers.
int accessRefusal(const std::string& folder) {
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return 0;
    if (namesAnObstacle(errno)) return errno;
    if (getuid() == geteuid() && getgid() == getegid()) {
        if (syscall(SYS_faccessat, AT_FDCWD, folder.c_str(), W_OK | X_OK) == 0) return 0;
        if (namesAnObstacle(errno)) return errno;
    }
    return -1;
}

}  // namespace

OutputTarget resolveTarget(const std::string& path) {
    OutputTarget target;
    target.file = path;
    for (int links = 0;; ++links) {
        PathStatus status;
        if (const int error = statusOf(target.file, &status)) {
            if (error == ENOENT) return target;  // a new file, or a link to one
            throw writeError(path, std::strerror(error));
        }
        if (!S_ISLNK(status.mode)) {
            if (!S_ISREG(status.mode)) throw writeError(path, notRegularReason(status.mode));
            target.exists = true;
            target.status = status;
            return target;
        }
        if (links == 40) throw writeError(path, std::strerror(ELOOP));
        std::string link(static_cast<size_t>(status.size > 0 ? status.size : PATH_MAX) + 1, '\0');
        const ssize_t n = readlink(target.file.c_str(), &link[0], link.size());
        if (n < 0) throw writeError(path, std::strerror(errno));
        if (static_cast<size_t>(n) >= link.size()) throw writeError(path, std::strerror(ENAMETOOLONG));
        link.resize(static_cast<size_t>(n));
        target.file = link[0] == '/' ? link : folderOf(target.file) + link;
    }
}

// The kernel refuses both the replacement and the removal, with EPERM, where
// the folder is immutable or append-only; it refuses the replacement with
// EPERM where the target is, or where the folder has the sticky bit and
// neither the target nor the folder belongs to the caller's filesystem user,
// unless the caller holds CAP_FOWNER, and then with EBUSY where a file is
// mounted on the target. These rules are read from the folder and the target
// as they are, with nothing made or moved; a rule whose facts no call gives
// is left to the write.
int replacementRefusal(const OutputTarget& target) {
    const std::string folder = folderOf(target.file);
    const std::string folderPath = folder.empty() ? "." : folder;
    PathStatus inFolder;
    const int folderError = statusOf(folderPath, &inFolder);
    if (folderError != 0 && namesAnObstacle(folderError)) return folderError;
    const bool folderKnown = folderError == 0;
    if (heldInPlace(folderPath, inFolder, true) == true) return EPERM;
    if (!target.exists) return 0;
    if (heldInPlace(target.file, target.status, false) == true) return EPERM;
    if (folderKnown && (inFolder.mode & S_ISVTX)) {
        const auto caller = filesystemId(false);
        if (caller && target.status.uid != *caller && inFolder.uid != *caller &&
            holdsCapability(CAP_FOWNER) == false)
            return EPERM;
    }
    return mountedOn(target, folderPath) == true ? EBUSY : 0;
}

// An unnamed file (O_TMPFILE) is made in the folder and closed: it meets the
// checks the write's named file meets (the folder missing, the process's
// permissions, an immutable folder, a read-only mount, no free inode, a
// quota) and leaves nothing behind, even if the process ends meanwhile. Where
// no unnamed file can be made and the reason names no obstacle (a filesystem
// or kernel without them, a sandbox that refuses them), the folder's
// filesystem is asked whether it is mounted read-only (statvfs), the process
// whether it may create files there (faccessat) and the filesystem whether it
// has a free inode (statvfs, where it counts them). The unnamed file takes no
// block: whether the filesystem has a free block for the writer is asked of
// statvfs in any case.
int creationRefusal(const std::string& folder) {
    const std::string at = folder.empty() ? "." : folder;
    const int fd = open(at.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    const bool made = fd >= 0;
    if (made)
        close(fd);
    else if (namesAnObstacle(errno))
        return errno;
    struct statvfs counts;
    const bool counted = statvfs(at.c_str(), &counts) == 0;
    if (!made) {
        if (counted && (counts.f_flag & ST_RDONLY)) return EROFS;
        const int access = accessRefusal(at);
        if (access > 0) return access;
        if (counted && counts.f_files > 0 && counts.f_ffree == 0) return ENOSPC;
    }
    return counted && noFreeBlock(counts, at) ? ENOSPC : 0;
}

}  // namespace ofxhost
