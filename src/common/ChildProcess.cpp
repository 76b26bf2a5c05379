/*
 * Spawns a program with posix_spawnp, can read its output through a pipe, and reaps it. A
 * successful start sets the pid, the pipe's read end and the own-group flag, and the other methods
 * work from these; a pid above 0 means a child that has not been reaped. hasEnded only peeks at
 * the child, so signalling and the group scan can rely on the pid until wait reaps it and clears
 * the fields. A caller that wants the output reads up to End before calling wait, because wait
 * closes the pipe first.
 */
#include "common/ChildProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace {

constexpr int kFirstInheritableDescriptor = 3;

// Owners of the spawn attribute records, so that every return path frees them.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    // The init call's result, 0 on success. start checks it before using the record, and the
    // destructor leaves a record alone that was not initialised.
    int status;
    SpawnActions() : status(posix_spawn_file_actions_init(&actions)) {}
    ~SpawnActions() {
        if (status == 0) posix_spawn_file_actions_destroy(&actions);
    }
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    int status;
    SpawnAttributes() : status(posix_spawnattr_init(&attributes)) {}
    ~SpawnAttributes() {
        if (status == 0) posix_spawnattr_destroy(&attributes);
    }
};

// A pipe whose two ends are close-on-exec and lie above the standard
// descriptors (a host that closed its standard output would otherwise get
// descriptor 1 here, which the child's dup2 onto 1 would leave open).
bool makeOutputPipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        // With 0 and 1 closed in the host, pipe2 can return exactly those; they are then
        // duplicated to free numbers from 3 up, say 3 and 4, and the low ones closed.
        if (fds[i] >= kFirstInheritableDescriptor) continue;
        const int moved = fcntl(fds[i], F_DUPFD_CLOEXEC, kFirstInheritableDescriptor);
        // close may change errno, and the caller builds its message from errno after a false
        // return.
        const int saved = errno;
        close(fds[i]);
        fds[i] = moved;
        if (moved < 0) {
            if (fds[1 - i] >= 0) close(fds[1 - i]);
            errno = saved;
            return false;
        }
    }
    return true;
}

std::string startFailure(const std::string& program, int error) {
    return "could not start '" + program + "': " + std::strerror(error);
}

// Polls `done` every 10 ms until it holds or `timeout` has passed.
template <class Done>
void pollUntil(Done done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so a zero timeout still tests it once; the last
    // sleep can overshoot the deadline by about 10 ms.
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

std::string ChildProcess::ExitStatus::describe() const {
    if (exited) return "exit status " + std::to_string(code);
    if (signal != 0) return "killed by signal " + std::to_string(signal);
    // Reached for a default status, which wait returns when there was no child or waitpid failed.
    return "no exit status";
}

ChildProcess::~ChildProcess() {
    if (running()) wait();
    closeOutput();
}

// The source is left with -1 in both handles, so its destructor neither waits for the child nor
// closes the pipe that this object now owns.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      outputFd_(std::exchange(other.outputFd_, -1)),
      ownGroup_(std::exchange(other.ownGroup_, false)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far must be reaped before its pid is overwritten, or it would stay a
        // zombie. This blocks for as long as that child runs.
        reset();
        pid_ = std::exchange(other.pid_, -1);
        outputFd_ = std::exchange(other.outputFd_, -1);
        ownGroup_ = std::exchange(other.ownGroup_, false);
    }
    return *this;
}

void ChildProcess::reset() {
    if (running()) wait();
    closeOutput();
}

bool ChildProcess::start(const std::vector<std::string>& argv, Output output, std::string& error,
                         Group group) {
    reset();
    if (argv.empty() || argv[0].empty()) {
        error = "could not start a program: no program given";
        return false;
    }
    const std::string& program = argv[0];
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (argv[i].find('\0') != std::string::npos) {
            // Argument 0 may itself hold the NUL, so the message shows the program's name only up
            // to there.
            error = "could not start '" + program.substr(0, program.find('\0')) + "': argument " +
                    std::to_string(i) + " holds a NUL byte";
            return false;
        }
    }

    SpawnActions actions;
    SpawnAttributes attributes;
    if (actions.status != 0 || attributes.status != 0) {
        error = startFailure(program, actions.status != 0 ? actions.status : attributes.status);
        return false;
    }

    const bool piped = output != Output::Discard;
    int pipeFds[2] = {-1, -1};
    if (piped && !makeOutputPipe(pipeFds)) {
        error = startFailure(program, errno);
        return false;
    }
    auto closePipe = [&] {
        for (int& fd : pipeFds)
            if (fd >= 0) close(std::exchange(fd, -1));
    };

    // The posix_spawn functions return their error number instead of setting errno. status carries
    // the first failure down to the check before the spawn, and the steps in between are skipped
    // once it is non-zero.
    int status = posix_spawn_file_actions_addopen(&actions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (status == 0) {
        if (piped) {
            // The child performs these actions in the order they are added, so the copies onto 1
            // and 2 must precede the closing of everything from 3 up, which includes this pipe
            // end. dup2 leaves the copy without close-on-exec, so it survives the exec.
            status = posix_spawn_file_actions_adddup2(&actions.actions, pipeFds[1], STDOUT_FILENO);
            if (status == 0) {
                status = output == Output::Pipe
                             ? posix_spawn_file_actions_adddup2(&actions.actions, pipeFds[1], STDERR_FILENO)
                             : posix_spawn_file_actions_addopen(&actions.actions, STDERR_FILENO, "/dev/null",
                                                                O_WRONLY, 0);
            }
        } else {
            status =
                posix_spawn_file_actions_addopen(&actions.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            if (status == 0)
                status = posix_spawn_file_actions_adddup2(&actions.actions, STDOUT_FILENO, STDERR_FILENO);
        }
    }
    // Descriptors the host opened without close-on-exec stay out of the child.
    if (status == 0)
        status = posix_spawn_file_actions_addclosefrom_np(&actions.actions, kFirstInheritableDescriptor);

    sigset_t signals;
    if (status == 0) {
        sigemptyset(&signals);
        // A blocked signal stays blocked across exec, so without this the child would inherit the
        // calling thread's mask.
        status = posix_spawnattr_setsigmask(&attributes.attributes, &signals);
    }
    if (status == 0) {
        sigfillset(&signals);
        // Exec resets caught signals by itself but keeps ignored ones ignored; a host that ignores
        // SIGPIPE would otherwise pass that on.
        status = posix_spawnattr_setsigdefault(&attributes.attributes, &signals);
    }
    short flags = static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (group == Group::Own) {
        flags = static_cast<short>(flags | POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child's own pid its group id, which is what lets terminate address the
        // group as -pid_ and groupMembersLeft compare against pid_.
        if (status == 0) status = posix_spawnattr_setpgroup(&attributes.attributes, 0);
    }
    if (status == 0) status = posix_spawnattr_setflags(&attributes.attributes, flags);
    if (status != 0) {
        closePipe();
        error = startFailure(program, status);
        return false;
    }

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow the strings in argv, which outlive the spawn call.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    // The C library reports a program that cannot be executed through the
    // result, after the child has already gone.
    status =
        posix_spawnp(&pid, program.c_str(), &actions.actions, &attributes.attributes, args.data(), environ);
    if (status != 0) {
        closePipe();
        error = startFailure(program, status);
        return false;
    }
    // The fields are set only after a successful spawn, so a failed start leaves the object with
    // no child and no pipe.
    pid_ = pid;
    ownGroup_ = group == Group::Own;
    if (piped) {
        close(pipeFds[1]);  // the child holds the write end now; EOF comes when it ends
        outputFd_ = pipeFds[0];
    }
    return true;
}

void ChildProcess::closeOutput() {
    if (outputFd_ >= 0) close(std::exchange(outputFd_, -1));
}

bool ChildProcess::signal(int signalNumber) const {
    return running() && kill(pid_, signalNumber) == 0;
}

ChildProcess::ReadResult ChildProcess::read(char* buffer, std::size_t capacity, std::size_t& got,
                                            std::chrono::milliseconds timeout) {
    got = 0;
    if (outputFd_ < 0) return ReadResult::End;
    pollfd watch{outputFd_, POLLIN, 0};
    // The timeout must fit an int in milliseconds and not be negative, since poll takes a negative
    // value as no limit.
    const int ready = poll(&watch, 1, static_cast<int>(timeout.count()));
    // An interrupted poll also reads as Timeout, so Timeout can come early and means no more than
    // "try again".
    if (ready == 0 || (ready < 0 && errno == EINTR)) return ReadResult::Timeout;
    if (ready < 0) return ReadResult::End;
    ssize_t count;
    do {
        // Once the writers are gone, poll reports a hang-up, but this still returns the buffered
        // bytes before it returns 0, so End follows the last data. A capacity of 0 would read as
        // End too.
        count = ::read(outputFd_, buffer, capacity);
    } while (count < 0 && errno == EINTR);
    if (count <= 0) return ReadResult::End;
    got = static_cast<std::size_t>(count);
    return ReadResult::Data;
}

std::size_t ChildProcess::unreadOutput() const {
    int bytes = 0;
    if (outputFd_ < 0 || ioctl(outputFd_, FIONREAD, &bytes) != 0 || bytes < 0) return 0;
    return static_cast<std::size_t>(bytes);
}

bool ChildProcess::hasEnded() const {
    if (!running()) return true;
    siginfo_t info;
    // With WNOHANG, waitid also succeeds while the child still runs; the zeroed si_pid then tells
    // that case from a real end.
    std::memset(&info, 0, sizeof(info));
    // WNOWAIT leaves the child a zombie, so its pid cannot be reused before wait.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    return info.si_pid != 0;
}

bool ChildProcess::waitForEnd(std::chrono::milliseconds timeout) const {
    pollUntil([this] { return hasEnded(); }, timeout);
    return hasEnded();
}

void ChildProcess::detach() {
    closeOutput();
    if (!running()) return;
    // Moving the child into the thread clears pid_ here, so this object's destructor has nothing
    // to wait for.
    std::thread([child = std::move(*this)]() mutable { child.wait(); }).detach();
}

bool ChildProcess::groupMembersLeft() const {
    if (!running() || !ownGroup_) return false;
    DIR* processes = opendir("/proc");
    // An unreadable /proc counts as no members left, so terminate then waits for the child alone.
    if (!processes) return false;
    bool found = false;
    while (!found) {
        const dirent* entry = readdir(processes);
        if (!entry) break;
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Entries such as "self" parse as 0 and are skipped, as is the child itself, which
        // hasEnded covers.
        if (pid <= 0 || *end != '\0' || pid == pid_) continue;
        // "pid (name) state ppid pgrp ...": the name may hold anything, so
        // the fields are read after its last ')'.
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        // A process can vanish between the listing and this open; it is then no longer a member.
        if (fd < 0) continue;
        char stat[512];
        const ssize_t got = ::read(fd, stat, sizeof stat - 1);
        close(fd);
        if (got <= 0) continue;
        stat[got] = '\0';
        const char* close = std::strrchr(stat, ')');
        char state = 0;
        long parent = 0;
        long group = 0;
        if (!close || std::sscanf(close + 1, " %c %ld %ld", &state, &parent, &group) != 3) continue;
        // For "12 (a) b) S 7 40" the scan yields state S, parent 7 and group 40, a match when pid_
        // is 40. Zombies are passed over because they have ended and only await reaping by their
        // parent.
        found = group == pid_ && state != 'Z' && state != 'X';
    }
    closedir(processes);
    return found;
}

ChildProcess::ExitStatus ChildProcess::terminate(std::chrono::milliseconds grace) {
    if (!running()) return wait();
    // The group's id is the child's pid, which stays taken until the child is
    // reaped below; signalling it never reaches a stranger.
    const pid_t target = ownGroup_ ? -pid_ : pid_;
    auto allEnded = [this] { return hasEnded() && !groupMembersLeft(); };
    kill(target, SIGTERM);
    pollUntil(allEnded, grace);
    // Sent without a check: if all have ended within the grace, only the unreaped child is left in
    // the group, and its status does not change.
    kill(target, SIGKILL);
    // SIGKILL takes effect when the process next runs; wait for that, so that
    // nothing of the group outlives this call.
    pollUntil(allEnded, std::chrono::seconds(1));
    return wait();
}

ChildProcess::ExitStatus ChildProcess::wait() {
    // Closing before waitpid keeps a child that is blocked on a full pipe from blocking this wait
    // forever: with the last read end gone, its write fails or SIGPIPE ends it.
    closeOutput();
    ExitStatus result;
    if (!running()) return result;
    int raw = 0;
    pid_t waited;
    do {
        waited = waitpid(pid_, &raw, 0);
    } while (waited < 0 && errno == EINTR);
    // Cleared even when waitpid fails, so the destructor does not wait again on a pid that may
    // belong to another process by then.
    pid_ = -1;
    ownGroup_ = false;
    if (waited < 0) return result;
    if (WIFEXITED(raw)) {
        result.exited = true;
        // Only the low eight bits of an exit value survive, so exit(259) reads as code 3.
        result.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        result.signal = WTERMSIG(raw);
    }
    return result;
}

bool runChildProcess(const std::vector<std::string>& argv, std::string& error,
                     std::optional<std::chrono::milliseconds> patience) {
    ChildProcess child;
    if (!child.start(argv, ChildProcess::Output::Discard, error)) return false;
    if (patience && !child.waitForEnd(*patience)) {
        // Without this, the destructor of the local child would block until the program ends,
        // whatever the patience.
        child.detach();
        return true;
    }
    const ChildProcess::ExitStatus status = child.wait();
    if (status.success()) return true;
    error = "'" + argv[0] + "' ended with " + status.describe();
    return false;
}
