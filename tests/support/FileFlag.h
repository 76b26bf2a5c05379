#pragma once

// An attribute of a file or folder (FS_IMMUTABLE_FL, FS_APPEND_FL: chattr's
// +i and +a) set for one scope.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <utility>

// Sets the flag on the path; held() is false where the filesystem keeps no
// such attribute or the process may not set it (that takes
// CAP_LINUX_IMMUTABLE). The flag is cleared at the end of the scope, or
// earlier by clear(), so that the test's folders can be removed.
class FileFlag {
  public:
    FileFlag(std::string path, int flag) : path_(std::move(path)), flag_(flag) { held_ = change(true); }
    ~FileFlag() { clear(); }
    FileFlag(const FileFlag&) = delete;
    FileFlag& operator=(const FileFlag&) = delete;

    bool held() const { return held_; }
    void clear() {
        if (held_) held_ = !change(false);
    }

  private:
    bool change(bool on) const {
        const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? flags | flag_ : flags & ~flag_;
            done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        close(fd);
        return done;
    }

    std::string path_;
    int flag_;
    bool held_ = false;
};
