#pragma once

// A program run as its own process, as a user runs it, with no shell in
// between: its exit status, what it wrote to stderr, and the most memory it
// held resident. The child may take on a limit on one resource, another
// user, fewer capabilities, files of /proc it cannot read and a seccomp
// filter (SyscallFilter.h) before it starts the program.

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "SyscallFilter.h"

struct ProgramRun {
    int status;  // the exit status; 128 and the signal's number when a signal ended it
    std::string err;
    long peakKib;
};

struct ProgramSetup {
    int resource = -1;  // a resource to limit (RLIMIT_...) to `limit`, or -1
    rlim_t limit = 0;
    // A user and group to run as, with no supplementary group; it takes the
    // right to change users (root).
    std::optional<uid_t> user;
    gid_t group = 0;
    // Capabilities (CAP_...) taken out of the bounding set, so that the
    // program holds none of them even as root; it takes CAP_SETPCAP.
    std::vector<int> droppedCapabilities;
    // An empty folder: where given, the program reads nothing from its own
    // /proc/self/status, mountinfo, uid_map and gid_map (each is /dev/null)
    // and finds no /proc/self/fdinfo entry (the folder is mounted there), in
    // a mount namespace of its own; it takes CAP_SYS_ADMIN. Everything else
    // of /proc, such as the maps a sanitizer reads, stays.
    const char* procWithoutFacts = nullptr;
    // A seccomp filter the program runs under.
    const sock_fprog* filter = nullptr;

    static ProgramSetup limited(int resource, rlim_t limit) {
        ProgramSetup setup;
        setup.resource = resource;
        setup.limit = limit;
        return setup;
    }
    static ProgramSetup as(uid_t user, gid_t group) {
        ProgramSetup setup;
        setup.user = user;
        setup.group = group;
        return setup;
    }
};

// Runs words[0] with words as its arguments; its standard output goes to
// /dev/null. A child that cannot take on the setup ends with status 126, one
// that cannot start the program with 127.
inline ProgramRun runProgram(std::vector<std::string> words, const ProgramSetup& setup = {}) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    rlimit limited{};
    if (setup.resource >= 0) getrlimit(setup.resource, &limited);
    limited.rlim_cur = setup.limit;
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return {-1, "no pipe", 0};
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t child = fork();
    if (child == 0) {
        // Only calls that are safe between fork and exec in a threaded process.
        auto hideProcFacts = [&setup] {
            const char* const files[] = {"/proc/self/status", "/proc/self/mountinfo", "/proc/self/uid_map",
                                         "/proc/self/gid_map"};
            if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return false;
            for (const char* file : files)
                if (mount("/dev/null", file, nullptr, MS_BIND, nullptr) != 0) return false;
            return mount(setup.procWithoutFacts, "/proc/self/fdinfo", nullptr, MS_BIND, nullptr) == 0;
        };
        bool ready = !(setup.resource >= 0 && setrlimit(setup.resource, &limited) != 0);
        ready = ready && (!setup.procWithoutFacts || hideProcFacts());
        for (const int capability : setup.droppedCapabilities)
            ready = ready && prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) == 0;
        if (!ready ||
            (setup.user &&
             (setgroups(0, nullptr) != 0 || setresgid(setup.group, setup.group, setup.group) != 0 ||
              setresuid(*setup.user, *setup.user, *setup.user) != 0)) ||
            dup2(err[1], STDERR_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0 ||
            (setup.filter && !SyscallFilter::install(setup.filter)))
            _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(err[1]);
    close(null);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) != 0;)
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    close(err[0]);
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return {-1, "no child", 0};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text, usage.ru_maxrss};
}
