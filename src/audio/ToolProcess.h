#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// One child program started directly from an argument list (no shell sees
// any of it), in a process group of its own, with standard input from
// /dev/null, standard output and error output joined into one pipe that the
// parent reads, and no other descriptor of the parent inherited.
//
// Threads: one thread owns an object and makes every call on it.
//
// Lifetime: the destructor of an object whose child has not been reaped ends
// the child's process group (terminate) and reaps it, so an object never
// leaves a zombie or a running tool behind.
class ToolProcess {
  public:
    enum class ReadResult { Data, Timeout, End };

    // How the child ended, once it has been reaped.
    struct ExitStatus {
        bool exited = false;  // ended by exit(); exitCode holds its status
        int exitCode = 0;
        int signal = 0;  // the signal that ended it when it did not exit
    };

    ToolProcess() = default;
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    // Starts argv[0] with argv as its arguments (argv[0] is a path, no search
    // of PATH). False with the system's error text in error when the pipe or
    // the child cannot be made; no child exists then.
    bool start(const std::vector<std::string>& argv, std::string& error);

    // Waits at most timeout for joined output; Data with got > 0 bytes in
    // buffer, Timeout when nothing arrived, End when every writer of the pipe
    // has closed it (or reading failed).
    ReadResult read(char* buffer, std::size_t capacity, std::size_t& got, std::chrono::milliseconds timeout);

    // True when the child itself has ended (reaped or not); its output may
    // still be buffered in the pipe, or held open by a process it left behind.
    bool hasEnded();

    // Blocks until the child ends and reaps it.
    void wait();

    // Sends SIGTERM to the child's process group, waits at most grace for the
    // child to end, then sends SIGKILL to the group and reaps the child.
    void terminate(std::chrono::milliseconds grace);

    bool isReaped() const { return reaped; }
    const ExitStatus& exitStatus() const { return status; }
    pid_t pid() const { return child; }

  private:
    void reap(int waitStatus);
    void closeOutput();

    pid_t child = -1;
    int outputFd = -1;  // read end of the joined output pipe; close-on-exec
    bool reaped = false;
    ExitStatus status;
};
