#include "audio/ToolProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace {

// The system's error text for err, built without the thread-unsafe strerror.
std::string errorText(const char* what, int err) {
    char text[256] = "";
    return std::string(what) + ": " + strerror_r(err, text, sizeof(text));
}

// Frees a spawn attribute object and file-action list at the end of a scope.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    bool haveAttributes = false;
    bool haveActions = false;
    ~SpawnSetup() {
        if (haveActions) posix_spawn_file_actions_destroy(&actions);
        if (haveAttributes) posix_spawnattr_destroy(&attributes);
    }
};

constexpr std::chrono::milliseconds kEndPollInterval{10};

}  // namespace

ToolProcess::~ToolProcess() {
    if (child > 0 && !reaped) terminate(std::chrono::milliseconds(500));
    closeOutput();
}

bool ToolProcess::start(const std::vector<std::string>& argv, std::string& error) {
    if (argv.empty()) {
        error = "no program to start";
        return false;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = errorText("pipe", errno);
        return false;
    }

    SpawnSetup setup;
    int err = posix_spawn_file_actions_init(&setup.actions);
    setup.haveActions = err == 0;
    if (!err) err = posix_spawnattr_init(&setup.attributes);
    setup.haveAttributes = setup.haveActions && err == 0;
    // Standard input from /dev/null, both outputs into the pipe (dup2 clears
    // close-on-exec on 1 and 2), and nothing else of the parent: descriptors
    // that the host opened without close-on-exec are closed in the child too.
    if (!err) err = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (!err) err = posix_spawn_file_actions_adddup2(&setup.actions, fds[1], 1);
    if (!err) err = posix_spawn_file_actions_adddup2(&setup.actions, fds[1], 2);
    if (!err) err = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    // Its own process group, so that ending a job reaches whatever the tool
    // started; default signal handling and an empty signal mask whatever the
    // host set for its own threads.
    sigset_t noSignals;
    sigset_t allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    if (!err) err = posix_spawnattr_setpgroup(&setup.attributes, 0);
    if (!err) err = posix_spawnattr_setsigmask(&setup.attributes, &noSignals);
    if (!err) err = posix_spawnattr_setsigdefault(&setup.attributes, &allSignals);
    if (!err)
        err = posix_spawnattr_setflags(
            &setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    if (!err) err = posix_spawn(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
    close(fds[1]);
    if (err) {
        close(fds[0]);
        error = errorText("posix_spawn", err);
        return false;
    }
    child = pid;
    outputFd = fds[0];
    reaped = false;
    status = ExitStatus();
    return true;
}

ToolProcess::ReadResult ToolProcess::read(char* buffer, std::size_t capacity, std::size_t& got,
                                          std::chrono::milliseconds timeout) {
    got = 0;
    if (outputFd < 0) return ReadResult::End;
    pollfd watch{outputFd, POLLIN, 0};
    const int ready = poll(&watch, 1, static_cast<int>(timeout.count()));
    if (ready == 0 || (ready < 0 && errno == EINTR)) return ReadResult::Timeout;
    if (ready < 0) return ReadResult::End;
    ssize_t count;
    do {
        count = ::read(outputFd, buffer, capacity);
    } while (count < 0 && errno == EINTR);
    if (count <= 0) return ReadResult::End;
    got = static_cast<std::size_t>(count);
    return ReadResult::Data;
}

bool ToolProcess::hasEnded() {
    if (child <= 0 || reaped) return true;
    // WNOWAIT leaves the child a zombie: its pid, and so its process group's
    // id, stays taken until terminate or wait reaps it.
    siginfo_t info;
    std::memset(&info, 0, sizeof(info));
    if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    return info.si_pid != 0;
}

void ToolProcess::wait() {
    if (child <= 0 || reaped) return;
    int waitStatus = 0;
    pid_t done;
    do {
        done = waitpid(child, &waitStatus, 0);
    } while (done < 0 && errno == EINTR);
    reap(done == child ? waitStatus : -1);
}

void ToolProcess::terminate(std::chrono::milliseconds grace) {
    if (child <= 0 || reaped) return;
    // The group's id is the child's pid, still reserved while it is unreaped.
    kill(-child, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!hasEnded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kEndPollInterval);
    // Also ends what the tool left running in its group after SIGTERM.
    kill(-child, SIGKILL);
    wait();
}

void ToolProcess::reap(int waitStatus) {
    reaped = true;
    status = ExitStatus();
    if (waitStatus == -1) {
        // Reaped elsewhere (a host that reaps every child): the status is lost.
        status.exited = true;
        status.exitCode = -1;
    } else if (WIFEXITED(waitStatus)) {
        status.exited = true;
        status.exitCode = WEXITSTATUS(waitStatus);
    } else if (WIFSIGNALED(waitStatus)) {
        status.signal = WTERMSIG(waitStatus);
    }
    closeOutput();
}

void ToolProcess::closeOutput() {
    if (outputFd >= 0) close(outputFd);
    outputFd = -1;
}
