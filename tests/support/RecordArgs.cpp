// A stand-in for a desktop program (URL opener, file chooser) in tests: it
// records how it was started into the file named by RECORD_ARGS_OUTPUT and
// exits with the status in RECORD_ARGS_EXIT (0 when unset).
//
// The record is a sequence of NUL-terminated fields: "argc=N", then every
// argument (argv[0] included) byte for byte, then "stdin=N" (the bytes read
// from standard input until its end), then "fds=" and the open descriptors
// from /proc/self/fd in ascending order, separated by commas. It writes
// "out" to standard output and "err" to standard error.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::string record = "argc=" + std::to_string(argc) + '\0';
    for (int i = 0; i < argc; ++i) record += std::string(argv[i]) + '\0';

    long stdinBytes = 0;
    char buffer[256];
    for (ssize_t n; (n = read(STDIN_FILENO, buffer, sizeof buffer)) > 0;) stdinBytes += n;
    record += "stdin=" + std::to_string(stdinBytes) + '\0';

    std::vector<int> fds;
    if (DIR* folder = opendir("/proc/self/fd")) {
        const int own = dirfd(folder);
        while (const dirent* entry = readdir(folder)) {
            if (entry->d_name[0] == '.') continue;
            const int fd = std::atoi(entry->d_name);
            if (fd != own) fds.push_back(fd);
        }
        closedir(folder);
    }
    std::sort(fds.begin(), fds.end());
    std::string list;
    for (int fd : fds) list += (list.empty() ? "" : ",") + std::to_string(fd);
    record += "fds=" + list + '\0';

    if (const char* output = std::getenv("RECORD_ARGS_OUTPUT")) {
        if (FILE* file = std::fopen(output, "wb")) {
            std::fwrite(record.data(), 1, record.size(), file);
            std::fclose(file);
        }
    }
    std::fputs("out", stdout);
    std::fflush(stdout);
    std::fputs("err", stderr);
    const char* status = std::getenv("RECORD_ARGS_EXIT");
    return status ? std::atoi(status) : 0;
}
