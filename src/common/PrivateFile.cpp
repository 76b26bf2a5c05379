#include "common/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

FILE* openPrivateFileForWriting(const std::string& path) {
    // O_NONBLOCK makes the open of a FIFO without a reader fail (ENXIO)
    // instead of hanging; a FIFO with a reader is rejected by the check below.
    // It has no effect on a regular file and is cleared before any write.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return nullptr;

    int error = 0;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        error = errno;
    } else if (!S_ISREG(info.st_mode) || info.st_uid != geteuid() || info.st_nlink != 1) {
        error = EPERM;
    } else {
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ftruncate(fd, 0) != 0) error = errno;
    }
    FILE* stream = error == 0 ? fdopen(fd, "w") : nullptr;
    if (!stream) {
        if (error == 0) error = errno;
        close(fd);
        errno = error;
    }
    return stream;
}
