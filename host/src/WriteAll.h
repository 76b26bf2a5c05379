#pragma once
// Writing a whole buffer to a file descriptor.
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace ofxhost {

// 0, or the errno of the failed write.
inline int writeAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace ofxhost
