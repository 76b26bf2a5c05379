/*
 * Gives preset code its lower-level file access through POSIX calls: a check of path components
 * below a root, a home-folder lookup, a bounded read and a replacing write. The functions exposed
 * here don't call one another; the caller combines them, for instance checking a path before
 * reading it. The write path builds a complete temporary file beside the target, then renames it
 * into place. Failures come back as return values, with detail in a problem string for reads and
 * in errno for writes.
 */
#include "presets/PresetFileSystem.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace preset_fs {

bool hasUntrustedComponent(const std::string& root, const std::string& path) {
    std::string rootDir = root;
    while (!rootDir.empty() && rootDir.back() == '/') rootDir.pop_back();
    // Exactly one slash ends the root, so "/tmp" and "/tmp//" both become "/tmp/". The prefix test
    // then rejects "/tmpfoo/a" and the root itself.
    rootDir += '/';
    if (path.compare(0, rootDir.size(), rootDir) != 0) return false;
    const uid_t self = geteuid();
    std::size_t begin = rootDir.size();
    while (begin < path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        if (end > begin) {  // "//" names no new component
            // Each step examines a longer prefix: with root "/tmp" and path "/tmp/a/b", first
            // "/tmp/a", then "/tmp/a/b".
            const std::string prefix = path.substr(0, end);
            struct stat info;
            // lstat reports on a link itself; stat would describe its target and hide the link.
            if (lstat(prefix.c_str(), &info) != 0) return errno != ENOENT;
            if (S_ISLNK(info.st_mode) || info.st_uid != self) return true;
        }
        begin = end + 1;
    }
    return false;
}

std::string passwordDatabaseHome() {
    long sizeHint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(sizeHint > 0 ? static_cast<std::size_t>(sizeHint) : 16384);
    for (;;) {
        struct passwd entry;
        struct passwd* found = nullptr;
        const int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit. From 16384 bytes the buffer doubles up to 1048576; a
        // further ERANGE there falls through and returns an empty string.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_dir == nullptr) return std::string();
        // pw_dir points into buffer, so the text must be copied before buffer is destroyed.
        return std::string(found->pw_dir);
    }
}

bool readRegularFile(const std::string& path, std::size_t maxBytes, std::string& bytes,
                     std::string& problem) {
    bytes.clear();
    // Without O_NONBLOCK, opening a FIFO that has no writer would block before its type could be
    // checked.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        problem = std::string(": ") + std::strerror(errno);
        return false;
    }
    struct stat info;
    bool ok = false;
    // Querying the descriptor, not the path, ties the checks to the very file that is read, even
    // if the name is replaced meanwhile.
    if (fstat(fd, &info) != 0) {
        problem = std::string(": ") + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = " is not a regular file";
    } else if (static_cast<unsigned long long>(info.st_size) > maxBytes) {
        problem = " holds " + std::to_string(static_cast<unsigned long long>(info.st_size)) +
                  " bytes, more than the " + std::to_string(maxBytes) + " bytes a preset file may hold";
    } else {
        ok = true;
    }
    char buffer[65536];
    while (ok) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            problem = std::string(": ") + std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0) break;
        // A file that grows while it is read is held to the same limit.
        if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
            problem = " holds more than the " + std::to_string(maxBytes) + " bytes a preset file may hold";
            ok = false;
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    if (!ok) bytes.clear();
    return ok;
}

namespace {

bool writeAll(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        // write may accept only part: if 60 of 100 bytes go out, the next call sends 40 from
        // offset 60.
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// A hidden name that never ends in ".xml", so a listing never shows a
// temporary file as a preset. Uniqueness across processes comes from the pid,
// within one process from the counter; O_EXCL catches what is left.
std::string temporaryName(const std::string& folder) {
    static std::atomic<unsigned long> counter{0};
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return folder + ".preset-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
           std::to_string(static_cast<unsigned long>(ticks) & 0xffffffu) + ".tmp";
}

}  // namespace

bool replaceFileAtomically(const std::string& path, const std::string& bytes) {
    const std::size_t slash = path.rfind('/');
    // Keeping the temporary file in the target's folder matters because rename cannot cross file
    // systems. "a/b.xml" gives "a/"; a bare name gives an empty prefix, the current directory.
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string temporary = temporaryName(folder);
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        // Data is flushed before the rename, so the final name isn't switched to contents still
        // waiting to reach the disk.
        bool ok = writeAll(fd, bytes) && fsync(fd) == 0;
        // close stands first so that it runs even when writing failed.
        ok = close(fd) == 0 && ok;
        if (ok && rename(temporary.c_str(), path.c_str()) == 0) return true;
        // unlink may change errno, which the caller reads for its message.
        const int error = errno;
        unlink(temporary.c_str());
        errno = error;
        return false;
    }
    // Reached only when all sixteen names already existed.
    return false;
}

}  // namespace preset_fs
