#pragma once

// Tells when some process opens a file: inotify's IN_OPEN, which the kernel
// queues as the open (or the exec of the file) happens.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <string>

class OpenWatch {
  public:
    explicit OpenWatch(const std::string& path) : fd(inotify_init1(IN_CLOEXEC)) {
        if (fd >= 0) inotify_add_watch(fd, path.c_str(), IN_OPEN);
    }
    ~OpenWatch() {
        if (fd >= 0) close(fd);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // Waits until the file has been opened since the watch began; false
    // after timeout (at once with a zero timeout).
    bool waitForOpen(std::chrono::milliseconds timeout) const {
        pollfd watch{fd, POLLIN, 0};
        return fd >= 0 && poll(&watch, 1, static_cast<int>(timeout.count())) == 1;
    }

  private:
    int fd;
};
