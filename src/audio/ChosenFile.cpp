#include "audio/ChosenFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ChosenFile inspectChosenFile(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return ChosenFile::Unopenable;
    if (!S_ISREG(info.st_mode)) return ChosenFile::NotRegular;
    // Whether it may be read is only known by opening it. Another file may
    // have taken its place since: O_NONBLOCK keeps that open from waiting,
    // and what it opened is looked at again.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return ChosenFile::Unopenable;
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return regular ? ChosenFile::Readable : ChosenFile::NotRegular;
}

bool analysisIsThere(const std::string& path) {
    return inspectChosenFile(path) != ChosenFile::Unopenable;
}
